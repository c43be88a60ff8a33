// Points, sizes and rectangles in points or pixels, origin top-left.
#pragma once

namespace ravo::foundation {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  static Rect make(double x, double y, double width, double height) {
    return Rect{{x, y}, {width, height}};
  }
  bool isEmpty() const { return !(size.width > 0 && size.height > 0); }
  bool operator==(const Rect&) const = default;
};

}  // namespace ravo::foundation
