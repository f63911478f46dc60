/*
 * Builds the fixed application context around the given front end: product identity, one main
 * window of 1180 by 760 with a minimum of 760 by 560, and two asset-scope patterns. Every other
 * WindowConfig field keeps its default.
 */
#include "config/app_config.h"

#include "config/version.h"

namespace tessaloom::config {

AppContext build_generated_context(const shell::EmbeddedFrontend& frontend) {
  AppContext context;
  context.product_name = "Tessaloom";
  context.version = kVersion;
  context.identifier = "com.brindlemark.tessaloom";
  context.description = "将 QQ 空间动态、照片、视频与互动记录安全归档到本地";

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Tessaloom · Brindlemark 出品";
  main.width = 1180;
  main.height = 760;
  main.min_width = 760;
  main.min_height = 560;
  context.windows.push_back(main);

  context.asset_scope = {"$APPCACHE/**/*", "$APPDATA/images/**/*"};
  context.frontend = frontend;
  return context;
}

}  // namespace tessaloom::config
