/*
 * Turns a profile into the JSON document Xray runs on, and writes it to disk. Small builders each
 * make one section, and config_for joins them, so the document handed back and the one written
 * have the same content. The sections refer to each other by tag: the routing rule works only
 * while its "tun-in" and "proxy" match the tags of the inbound and the outbound. The application
 * data folder is needed even without writing, because the log paths lie in it.
 */
#include "core/xray_config.h"

#include "base/text.h"

namespace nerolan {
namespace {

// Objects are built as nlohmann `Json`, whose members are kept in ascending byte order of
// their keys: the order the file is written in.

Json tls_settings(const XrayProfile& profile) {
  // Only an empty fingerprint becomes "chrome"; any other text is passed on as it is.
  return {
      {"alpn", profile.alpn},
      {"fingerprint", profile.fingerprint.empty() ? "chrome" : profile.fingerprint},
      {"serverName", profile.serverName},
  };
}

Json reality_settings(const XrayProfile& profile) {
  return {
      {"fingerprint", profile.fingerprint.empty() ? "chrome" : profile.fingerprint},
      {"publicKey", profile.publicKey},
      {"serverName", profile.serverName},
      {"shortId", profile.shortId},
      {"spiderX", ""},
  };
}

Json ws_settings(const XrayProfile& profile) {
  return {
      {"headers", {{"Host", profile.host}}},
      {"path", profile.path.empty() ? "/" : profile.path},
  };
}

Json grpc_settings(const XrayProfile& profile) { return {{"serviceName", profile.serviceName}}; }

// The core reads security and network without regard to ASCII case, so the settings are
// chosen the same way; the values themselves are written as given.
Json stream_settings(const XrayProfile& profile) {
  // For example, network "WS" with a blank security gives network "WS", security "none" and a
  // wsSettings block, with no security block.
  const std::string network = is_blank(profile.network) ? "tcp" : profile.network;
  const std::string security = is_blank(profile.security) ? "none" : profile.security;
  Json stream = {{"network", network}, {"security", security}};
  if (ascii_iequals(security, "tls"))
    stream["tlsSettings"] = tls_settings(profile);
  else if (ascii_iequals(security, "reality"))
    stream["realitySettings"] = reality_settings(profile);
  // Chosen apart from the security above, so "grpc" with "reality" gets both blocks and "tcp" gets
  // no transport block.
  if (ascii_iequals(network, "ws"))
    stream["wsSettings"] = ws_settings(profile);
  else if (ascii_iequals(network, "grpc"))
    stream["grpcSettings"] = grpc_settings(profile);
  return stream;
}

Json proxy_outbound(const XrayProfile& profile) {
  Json user = {{"encryption", "none"}, {"id", profile.id}};
  // A blank flow leaves the key out instead of writing an empty value.
  if (!is_blank(profile.flow)) user["flow"] = profile.flow;
  Json server = {
      {"address", profile.address},
      {"port", profile.port},
      {"users", Json::array({std::move(user)})},
  };
  return {
      {"protocol", "vless"},
      {"settings", {{"vnext", Json::array({std::move(server)})}}},
      {"streamSettings", stream_settings(profile)},
      {"tag", "proxy"},
  };
}

Json tun_inbound() {
  return {
      {"protocol", "tun"},
      {"settings",
       {
           {"desc", "Nerolan"},
           {"dns", {"1.1.1.1", "8.8.8.8"}},
           {"gateway", Json::array({"10.10.0.1/30"})},
           {"mtu", 1500},
           {"name", "nerolan-tun"},
       }},
      {"tag", "tun-in"},
  };
}

Json log_section(const Paths& paths, std::string_view data_dir) {
  return {
      {"access", utf8_lossy(paths.join(data_dir, "xray-access.log"))},
      {"error", utf8_lossy(paths.join(data_dir, "xray-error.log"))},
      {"loglevel", "debug"},
  };
}

// Json::array spells out one-element lists, since bare braces around a single value may be taken
// for the value itself.
Json routing_section() {
  Json rule = {
      {"inboundTag", Json::array({"tun-in"})},
      {"outboundTag", "proxy"},
      {"type", "field"},
  };
  return {{"domainStrategy", "IPIfNonMatch"}, {"rules", Json::array({std::move(rule)})}};
}

// The proxy comes first because Xray sends traffic that no rule matches to the first outbound. No
// rule here names "direct" or "block".
Json config_for(const Paths& paths, std::string_view data_dir, const XrayProfile& profile) {
  return {
      {"inbounds", Json::array({tun_inbound()})},
      {"log", log_section(paths, data_dir)},
      {"outbounds",
       Json::array({
           proxy_outbound(profile),
           {{"protocol", "freedom"}, {"tag", "direct"}},
           {{"protocol", "blackhole"}, {"tag", "block"}},
       })},
      {"routing", routing_section()},
  };
}

}  // namespace

Result<Json> build_xray_config(Paths& paths, const XrayProfile& profile) {
  auto dir = paths.app_data_dir();
  if (!dir) return fail(dir.error());
  return config_for(paths, *dir, profile);
}

// With the replace handler, invalid UTF-8 in a profile value becomes U+FFFD; the default handler
// would throw.
std::string xray_config_text(const Json& config) {
  return config.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Asks for the folder once and calls config_for directly, so the log paths inside the file and the
// file itself share one folder.
Result<std::string> write_runtime_config(Paths& paths, const XrayProfile& profile) {
  auto dir = paths.app_data_dir();
  if (!dir) return fail(dir.error());
  std::string path = paths.join(*dir, "runtime.json");
  auto written = paths.write_file_atomic(path, xray_config_text(config_for(paths, *dir, profile)), true);
  if (!written) return fail(written.error());
  return path;
}

}  // namespace nerolan
