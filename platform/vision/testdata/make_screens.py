#!/usr/bin/env python3
"""Draws the offer-screen fixtures of the text-recognition layer: the lower halves of phone
screens as a delivery app shows them, in fonts, themes, sizes and widths other than the sample
recording's, and writes screens.tsv, what each screen says and what recognition must give.

usage: platform/vision/testdata/make_screens.py [OUTPUT_DIR]   (default: next to this script)
Needs ImageMagick and the Debian fonts fonts-noto-cjk, fonts-noto-cjk-extra, fonts-vlgothic,
fonts-ipafont-mincho, fonts-ipaexfont-mincho, fonts-mplus and fonts-takao-gothic, which
scripts/setup.sh installs. The fixtures are committed; CI does not run this script.

screens.tsv, one screen a line, tab-separated:
  name, class, width, decision (notify or no_match), key words, address strings, blanked
  strings, text
where the lists are separated by " | ": key words must be read as written; address strings
must not be left after address blanking; blanked strings must be in the blanked text; text is
the screen's lines, top to bottom.
"""
import os
import re
import subprocess
import sys

FONTS = {
    "noto-sans": "Noto-Sans-CJK-JP",
    "noto-serif": "Noto-Serif-CJK-JP",
    "ipa-mincho": "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf",
    "vl-gothic": "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf",
    "mplus-thin": "/usr/share/fonts/opentype/mplus/Mplus1-Thin.otf",
    "takao": "/usr/share/fonts/truetype/takao-gothic/TakaoGothic.ttf",
    "ipaex-mincho": "/usr/share/fonts/opentype/ipaexfont-mincho/ipaexm.ttf",
    # Heavy weights, as delivery apps draw their amounts.
    "noto-sans-bold": "Noto-Sans-CJK-JP-Bold",
    "noto-sans-black": "Noto-Sans-CJK-JP-Black",
    "noto-serif-bold": "Noto-Serif-CJK-JP-Bold",
    "noto-serif-black": "Noto-Serif-CJK-JP-Black",
    "mplus-extrabold": "/usr/share/fonts/opentype/mplus/Mplus2-ExtraBold.otf",
    "mplus-black": "/usr/share/fonts/opentype/mplus/Mplus1-Black.otf",
}

# The platform's label colours: label, secondary, tertiary (opaque on the theme's background).
LIGHT = {"bg": "#ffffff", "label": "#000000", "secondary": "#8a8a8e", "tertiary": "#aeaeb2",
         "card": "#f2f2f7"}
DARK = {"bg": "#1c1c1e", "label": "#ffffff", "secondary": "#aeaeb2", "tertiary": "#8e8e93",
        "darker": "#636366", "card": "#2c2c2e"}
PINK, GREEN, BLUE, ORANGE, RED = "#ff2d55", "#34c759", "#007aff", "#ff9500", "#ff3b30"


def text_width(text, size):
    return sum(size if ord(c) > 0x2000 else 0.6 * size for c in text)


def drawn_width(text, size, font):
    """The advance of `text` as ImageMagick draws it."""
    run = subprocess.run(["convert", "-font", FONTS[font], "-pointsize", str(size),
                          "-debug", "annotate", "xc:", "-annotate", "0", text, "null:"],
                         capture_output=True, text=True, check=True)
    return float(re.search(r"Metrics: text: .*?; width: (\d+)", run.stderr).group(1))


class Screen:
    def __init__(self, name, klass, width, theme, font):
        self.name, self.klass, self.width, self.theme, self.font = name, klass, width, theme, font
        self.height = round(width * 2532 / 1170) // 2
        self.draw = []
        self.lines = []
        self.keys, self.addresses, self.blanked = [], [], []
        self.margin = round(width * 0.06)
        self.y = round(self.height * 0.08)

    def text(self, line, size, colour="label", x=None, key=True, font=None):
        """A line of text; its baseline one size below the last line."""
        self.y += size
        fill = self.theme.get(colour, colour)
        self.draw += ["-font", FONTS[font or self.font], "-fill", fill, "-pointsize", str(size),
                      "-annotate", f"+{x if x is not None else self.margin}+{self.y}", line]
        self.y += round(size * 0.6)
        self.lines.append(line)
        if key:
            self.keys += line.split(" ")
        return self

    def spans(self, parts, colour="label", key=True):
        """One line of parts (text, size, font, raised) side by side on one baseline, or with a
        raised part's top at the top of the largest digits."""
        largest = max(size for _, size, _, _ in parts)
        self.y += largest
        x = self.margin
        fill = self.theme.get(colour, colour)
        for text, size, font, raised in parts:
            baseline = self.y - round(0.73 * (largest - size)) if raised else self.y
            self.draw += ["-font", FONTS[font or self.font], "-fill", fill, "-pointsize",
                          str(size), "-annotate", f"+{round(x)}+{baseline}", text]
            x += drawn_width(text, size, font or self.font)
        self.y += round(largest * 0.6)
        line = "".join(text for text, _, _, _ in parts)
        self.lines.append(line)
        if key:
            self.keys += line.split(" ")
        return self

    def badge(self, label, text, size, fill, colour="#ffffff"):
        """A label and, after it on its line, a small badge tight round its text."""
        pad = round(size * 0.25)
        self.y += size
        width = drawn_width(label + " ", size, self.font)
        left = self.margin + round(width)
        right = left + round(drawn_width(text, size, self.font)) + 2 * pad
        self.draw += ["-fill", fill, "-draw",
                      f"roundrectangle {left},{self.y - round(size * 0.95)} {right},"
                      f"{self.y + round(size * 0.25)} {pad},{pad}"]
        self.draw += ["-font", FONTS[self.font], "-fill", self.theme["label"], "-pointsize",
                      str(size), "-annotate", f"+{self.margin}+{self.y}", label,
                      "-fill", colour, "-annotate", f"+{left + pad}+{self.y}", text]
        self.y += round(size * 0.6)
        self.lines.append(label + " " + text)
        self.keys += [label, text]
        return self

    def box(self, line, size, fill, colour="#ffffff", full=False, key=True):
        """A line in a coloured pill (or a full-width button)."""
        pad = round(size * 0.5)
        w = self.width - 2 * self.margin if full else text_width(line, size) + 2 * pad
        top, bottom = self.y + pad // 2, self.y + pad // 2 + size + 2 * pad
        left = self.margin
        self.draw += ["-fill", fill, "-draw",
                      f"roundrectangle {left},{top} {left + w},{bottom} {size},{size}"]
        x = left + (w - text_width(line, size)) / 2 if full else left + pad
        self.y = top + pad - round(size * 0.1)
        self.text(line, size, colour, x=round(x), key=key)
        self.y = bottom + round(size * 0.4)
        return self

    def card(self, rows, fill):
        """A rounded card behind the lines drawn by `rows` (a function of the screen)."""
        top = self.y + 10
        at = len(self.draw)
        self.y += 30
        rows(self)
        bottom = self.y + 20
        self.draw[at:at] = ["-fill", fill, "-draw",
                            f"roundrectangle {self.margin // 2},{top} "
                            f"{self.width - self.margin // 2},{bottom} 24,24"]
        self.y = bottom
        return self

    def gap(self, pixels):
        self.y += pixels
        return self

    def expect(self, keys=(), addresses=(), blanked=()):
        self.keys += keys
        self.addresses += addresses
        self.blanked += blanked
        return self

    def render(self, out):
        path = os.path.join(out, self.name + ".png")
        subprocess.run(["convert", "-size", f"{self.width}x{self.height}",
                        "xc:" + self.theme["bg"], "-font", FONTS[self.font]] + self.draw +
                       ["-colors", "64", "-strip", "PNG8:" + path], check=True)
        text = "\n".join(self.lines)
        decision = "notify" if any(("¥" in l or "円" in l) for l in self.lines) else "no_match"
        keys = [k for k in dict.fromkeys(self.keys) if k]
        return "\t".join([self.name, self.klass, str(self.width), decision, " | ".join(keys),
                          " | ".join(self.addresses), " | ".join(self.blanked),
                          text.replace("\n", " | ")])


def screens():
    s = []
    # 1. Dark theme, grey text: the platform's secondary and tertiary greys and darker.
    for i, (font, grey, width) in enumerate([("noto-sans", "secondary", 1170),
                                             ("vl-gothic", "secondary", 828),
                                             ("noto-serif", "tertiary", 1290),
                                             ("takao", "tertiary", 750),
                                             ("ipa-mincho", "darker", 1080)]):
        size = round(width / 20)
        x = Screen(f"dark-grey-{i + 1}-{font}", "dark-grey", width, DARK, font)
        x.text("新しい配達リクエスト", size, grey).text("配達料 ¥1,280", size, grey)
        x.text("3.2km 約18分", size, grey).text("渋谷区神宮前1-2-3", size, grey)
        x.expect(addresses=["神宮前1-2-3"])
        s.append(x)
    x = Screen("dark-grey-6-button", "dark-grey", 1170, DARK, "noto-sans")
    x.text("報酬 ¥980", 54, "secondary").text("2.1km 12分", 54, "secondary")
    x.text("新宿区新宿3-1-1", 54, "secondary").gap(40).box("受け付ける", 60, BLUE, full=True)
    x.expect(addresses=["新宿3-1-1"])
    s.append(x)
    x = Screen("dark-grey-7-label", "dark-grey", 1290, DARK, "noto-sans")
    x.text("配達報酬", 44, "secondary").text("¥1,500", 96, "label")
    x.text("5.0km 25分", 40, "tertiary").text("〒106-0032 東京都港区六本木6-10-1", 40, "secondary")
    x.expect(addresses=["106-0032", "六本木6-10-1"])
    s.append(x)
    # 2. Small white text on coloured pills, buttons and cards.
    for i, (font, colour, width, size) in enumerate([("noto-sans", PINK, 1170, 32),
                                                     ("vl-gothic", GREEN, 828, 28),
                                                     ("takao", ORANGE, 750, 26),
                                                     ("noto-serif", BLUE, 1290, 36),
                                                     ("mplus-thin", RED, 1080, 40)]):
        theme = DARK if i % 2 else LIGHT
        x = Screen(f"pill-{i + 1}-{font}", "pill", width, theme, font)
        x.text("新しいリクエスト", round(width / 18))
        x.box("¥1,280", size, colour)
        x.text("3.2km 約18分", round(width / 22), "secondary")
        x.gap(30).box("承諾", round(width / 20), colour, full=True)
        s.append(x)
    x = Screen("pill-6-card", "pill", 1170, LIGHT, "noto-sans")
    x.card(lambda c: c.text("配達リクエスト", 48).box("1,050円", 34, PINK)
           .text("4.5km 22分", 40, "secondary"), "#fde2e8")
    s.append(x)
    # 3. Kana and kanji in common fonts, light theme, label colour: nothing read as Latin.
    for i, (font, width) in enumerate([("noto-sans", 1170), ("noto-serif", 828),
                                       ("ipa-mincho", 1290), ("vl-gothic", 750),
                                       ("mplus-thin", 1080), ("takao", 1170),
                                       ("ipaex-mincho", 828)]):
        size = round(width / 19)
        x = Screen(f"kana-{i + 1}-{font}", "kana", width, LIGHT, font)
        x.text("この配達を希望する", size).text("配達料 ¥830", size)
        x.text("1.4km 約18分", size).text("受け取り 25分以内", size)
        x.text("マクドナルド 渋谷店", size, "secondary")
        s.append(x)
    # 4. Thousands commas at several sizes.
    for i, (font, width, size, theme) in enumerate([("noto-sans", 1170, 48, LIGHT),
                                                    ("vl-gothic", 1290, 40, DARK),
                                                    ("noto-serif", 750, 34, LIGHT),
                                                    ("takao", 1080, 72, DARK),
                                                    ("mplus-thin", 828, 44, LIGHT)]):
        x = Screen(f"comma-{i + 1}-{font}", "comma", width, theme, font)
        x.text("配達料 ¥1,280", size).text("売上見込み 12,450円", size, "secondary")
        x.text("ブースト ¥2,300", size)
        s.append(x)
    # 5. Addresses in grey, small: all four forms, and near-misses that are no address.
    forms = [
        ("〒150-0001 東京都渋谷区神宮前1-2-3", ["150-0001", "神宮前1-2-3"]),
        ("大阪府大阪市北区梅田3-1-3", ["梅田3-1-3"]),
        ("横浜市中区山下町123", ["山下町123"]),
        ("世田谷区三軒茶屋二丁目", ["三軒茶屋二丁目"]),
    ]
    for i, (font, width, size, theme) in enumerate([("noto-sans", 1170, 28, LIGHT),
                                                    ("vl-gothic", 828, 24, DARK),
                                                    ("noto-serif", 1290, 32, LIGHT),
                                                    ("takao", 750, 24, LIGHT),
                                                    ("ipaex-mincho", 1080, 28, DARK)]):
        x = Screen(f"address-{i + 1}-{font}", "address", width, theme, font)
        x.text("配達報酬 ¥1,120", round(size * 1.6))
        for line, leaks in forms:
            x.text(line, size, "secondary", key=False).expect(addresses=leaks)
        x.text("東京駅 丸の内口", size, "secondary")
        s.append(x)
    # 6. Spaces between Japanese words: the label before an address stays.
    for i, (font, width, theme) in enumerate([("noto-sans", 1170, LIGHT),
                                              ("vl-gothic", 828, DARK),
                                              ("takao", 1290, LIGHT)]):
        size = round(width / 24)
        x = Screen(f"spaces-{i + 1}-{font}", "spaces", width, theme, font)
        x.text("配達先 横浜市中区山下町123 ¥800", size, key=False)
        x.text("お届け先 世田谷区三軒茶屋二丁目", size, key=False)
        x.text("受け取り 渋谷店 12分", size)
        x.expect(keys=["配達先", "お届け先", "¥800"], addresses=["山下町123", "三軒茶屋二丁目"],
                 blanked=["配達先 住所文字列", "お届け先 住所文字列"])
        s.append(x)
    # 7. Screens with no offer.
    for i, (font, width, theme, lines) in enumerate([
            ("noto-sans", 1170, DARK, ["オンライン", "配達リクエストを待っています"]),
            ("vl-gothic", 750, LIGHT, ["今日の売上", "配達 3件 稼働 2時間15分"]),
            ("noto-serif", 1290, LIGHT, ["エリアの混雑状況", "渋谷 やや混雑 新宿 混雑"])]):
        x = Screen(f"no-offer-{i + 1}-{font}", "no-offer", width, theme, font)
        for line in lines:
            x.text(line, round(width / 20))
        s.append(x)
    # 8. Amounts in bold and black weights, up to 150 px, at 3x widths; labels in a regular weight.
    for i, (font, width, size, theme, amount) in enumerate([
            ("noto-sans-bold", 1170, 96, LIGHT, "¥1,280"),
            ("noto-sans-black", 1170, 96, LIGHT, "¥1,280"),
            ("noto-sans-black", 1440, 150, DARK, "¥12,450"),
            ("noto-serif-black", 1170, 120, LIGHT, "¥2,360"),
            ("mplus-black", 1440, 130, LIGHT, "1,980円"),
            ("noto-sans-bold", 1440, 150, DARK, "¥3,060"),
            ("mplus-extrabold", 1170, 110, DARK, "¥8,540"),
            ("noto-serif-bold", 1290, 88, LIGHT, "4,700円")]):
        x = Screen(f"heavy-{i + 1}-{font}", "heavy", width, theme, "noto-sans")
        x.text("配達料", round(width / 24), "secondary")
        x.text(amount, size, font=font)
        x.text("3.2km 約18分", round(width / 24), "secondary")
        x.text("受け取り 渋谷店", round(width / 24))
        s.append(x)
    # 9. Mixed sizes on one line: a small, raised yen sign or a small 円 beside large digits, and a
    # label beside its amount.
    for i, (name, width, theme, parts) in enumerate([
            ("noto-sans-bold", 1170, LIGHT,
             [("¥", 40, "noto-sans-bold", True), ("1,280", 110, "noto-sans-bold", False)]),
            ("noto-sans-black", 1170, LIGHT,
             [("1,280", 110, "noto-sans-black", False), ("円", 40, "noto-sans-black", False)]),
            ("mplus-black", 1440, DARK,
             [("¥", 48, "mplus-black", True), ("2,450", 140, "mplus-black", False)]),
            ("noto-serif-bold", 1170, DARK,
             [("3,060", 100, "noto-serif-bold", False), ("円", 36, "noto-serif-bold", False)]),
            ("noto-sans", 1290, LIGHT,
             [("配達料 ", 40, "noto-sans", False), ("¥1,500", 96, "noto-sans-bold", False)])]):
        x = Screen(f"mixed-{i + 1}-{name}", "mixed", width, theme, "noto-sans")
        x.text("新しい配達リクエスト", round(width / 24), "secondary")
        x.spans(parts)
        x.text("2.4km 約15分", round(width / 24), "secondary")
        s.append(x)
    # 10. The only amount of the screen in a small badge: white on a colour, 30 px.
    for i, (font, width, theme, fill, amount) in enumerate([
            ("noto-sans", 1170, LIGHT, PINK, "+¥300"),
            ("vl-gothic", 1440, LIGHT, GREEN, "1,200円"),
            ("noto-sans-bold", 1170, DARK, ORANGE, "¥450")]):
        x = Screen(f"badge-{i + 1}-{font}", "badge", width, theme, font)
        x.text("ピーク料金", round(width / 22))
        x.badge("ブースト", amount, 30, fill)
        x.text("渋谷駅周辺 18時まで", round(width / 26), "secondary")
        s.append(x)
    return s


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "screens")
    os.makedirs(out, exist_ok=True)
    rows = [screen.render(out) for screen in screens()]
    with open(os.path.join(out, "screens.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")
    print(f"make_screens: {len(rows)} screens in {out}")


if __name__ == "__main__":
    main()
