// The application's process entry.
#include "ios/app/app_delegate.h"
#include "platform/uikit/application.h"

int main(int argc, char** argv) {
  return ravo::uikit::UIApplicationMain(argc, argv, nullptr, app::AppDelegate::className());
}
