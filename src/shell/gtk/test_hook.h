#pragma once
// A hook for the end-to-end test build only (target nerolan-e2e). The program `nerolan`
// links the empty version, so nothing here exists in a release.

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace nerolan::shell::gtk {

// In the test build: when NEROLAN_TEST_SCRIPT is set, runs it in the page as the body of
// an async function once the start page has loaded, prints "NEROLAN_TEST_RESULT <json>"
// (or "NEROLAN_TEST_ERROR <text>") to standard output, and with NEROLAN_TEST_QUIT=1 ends
// the program afterwards. With NEROLAN_TEST_QUIT_FILE set, ends the program (as the
// tray's "quit" does) once that file exists.
//
// With NEROLAN_TEST_STEP_DIR set, the page also gets the message handler "nerolanTestStep":
// posting a step name (letters, digits, "-" and "_") prints "NEROLAN_TEST_STEP <name>" and
// answers once the file "<name>.done" exists in that folder (the outside test creates it,
// for example after taking a screenshot), or fails after 60 seconds.
void after_first_load(WebKitWebView* view, std::function<void(int)> quit);

// In the test build: the service base address of NEROLAN_TEST_SERVICE_URL (which may be
// a loopback http address with a port), in place of the configured one. Nothing otherwise,
// and nothing (with a warning) when the variable holds no such address.
std::optional<std::string> test_service_url();

// In the test build: the PEM file named by NEROLAN_TEST_CA_FILE, whose authorities the
// HTTP client trusts besides the system's (so a loopback HTTPS server with a test
// certificate can serve the subscription). Empty when unset, and always empty in the
// program `nerolan`, which never reads the variable.
std::string test_ca_file();

// In the test build: the manifest address of NEROLAN_TEST_UPDATE_URL and the public key of
// NEROLAN_TEST_UPDATE_PUBKEY (the Base64 text of a minisign public-key file), in place of the
// configured ones. Nothing otherwise, and always nothing in the program `nerolan`.
std::optional<std::string> test_update_url();
std::optional<std::string> test_update_pubkey();

}  // namespace nerolan::shell::gtk
