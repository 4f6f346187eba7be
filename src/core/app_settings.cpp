#include "core/app_settings.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"

namespace nerolan {

extern const std::string_view kAppConfigurationJson;

Result<AppSettings> parse_app_settings(std::string_view json_text) {
  const Json document = Json::parse(json_text, nullptr, false);
  if (document.is_discarded()) return fail("the application configuration is not valid JSON");
  const Json::json_pointer pointer("/services/ipEchoHost");
  if (!document.contains(pointer)) return fail("the application configuration has no services.ipEchoHost");
  const Json& host = document.at(pointer);
  if (!host.is_string() || is_blank(host.get<std::string>()))
    return fail(fmt::format("services.ipEchoHost: {}", invalid_type(host, "a host name")));
  return AppSettings{host.get<std::string>()};
}

const AppSettings& builtin_app_settings() {
  static const AppSettings settings = parse_app_settings(kAppConfigurationJson).value_or(AppSettings{});
  return settings;
}

}  // namespace nerolan
