/*
 * Fetches https addresses with libcurl, either whole into memory under a byte limit or piece by
 * piece through a handler, and turns bytes of a named charset into UTF-8 with iconv. Both fetches
 * start from the same options; the streamed one then swaps in its own callbacks and time limits.
 * While the blocking transfer runs, the callbacks note in a struct on the caller's stack what the
 * heads said and why they stopped it. Afterwards those notes are read before libcurl's code, which
 * cannot tell one deliberate stop from another. Decoding is independent of the transfers.
 */
#include <curl/curl.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "base/bounded_bytes.h"
#include "base/text.h"
#include "platform/posix/posix_platform.h"

namespace nerolan::posix {
namespace {

constexpr long kMaxRedirects = 10;

bool curl_ready() {
  // A local static is initialised once even when threads race here. A failure is remembered as
  // well, so later requests fail without another attempt.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

constexpr std::string_view kCredentialedRedirect = "redirect refused: the address carries a user name or password";

// What the callbacks learn while the transfer runs.
struct Transfer {
  // Borrowed from the caller's Easy; the callbacks ask it for the answering address and the
  // announced length.
  CURL* easy;
  BoundedBytes body;
  int status = 0;             // of the latest head
  bool head_done = false;     // the blank line that ends a head was seen
  bool has_location = false;  // the latest head carried a Location header
  bool too_large = false;     // the body would have passed the request's limit
  bool refused_redirect = false;  // a redirect named an address with credentials
};

// Yields 0 for a line it cannot read, which matches neither the redirect statuses nor the
// 200-and-up tests.
int status_of(std::string_view status_line) {
  // "HTTP/1.1 200 OK", "HTTP/2 200"
  const std::size_t space = status_line.find(' ');
  // Room for the space and three digits: "HTTP/2 200" has its space at 6 and needs 6 + 4 = 10
  // characters, exactly its length.
  if (space == std::string_view::npos || status_line.size() < space + 4) return 0;
  int status = 0;
  for (const char c : status_line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// Other 3xx answers, such as 304, count as final even when they carry a Location header.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Whether the Location header line `line`, resolved against the address that answered,
// names a user name or a password: libcurl would send them along (Authorization: Basic).
bool location_has_credentials(CURL* easy, std::string_view line) {
  // Skips the nine characters of "location:"; callers have already matched them, so the line is
  // long enough.
  std::string_view value = line.substr(9);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url) return true;  // cannot tell: refused
  char* answered = nullptr;
  // The answering address goes in first, so that a relative value such as "/next" resolves against
  // it when the second curl_url_set is applied to the same handle.
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &answered) == CURLE_OK && answered != nullptr)
    curl_url_set(url.get(), CURLUPART_URL, answered, 0);
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(value).c_str(), 0) != CURLUE_OK) {
    // libcurl does not follow what it cannot read; an "@" in it is refused all the same.
    return value.find('@') != std::string_view::npos;
  }
  // Either part alone is enough to refuse. The text libcurl hands out belongs to the caller, hence
  // the curl_free before returning.
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    char* text = nullptr;
    if (curl_url_get(url.get(), part, &text, 0) == CURLUE_OK) {
      curl_free(text);
      return true;
    }
  }
  return false;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // One transfer can bring several heads (interim 1xx answers, redirects, the final one). Starting
  // afresh at each status line keeps a redirect's Location from making the final answer look like
  // a redirect too.
  if (line.starts_with("HTTP/")) {
    transfer.status = status_of(line);
    transfer.head_done = false;
    transfer.has_location = false;
  } else if (ascii_iequals(line.substr(0, 9), "location:")) {
    transfer.has_location = true;
    // Checked while the header arrives, before libcurl can send the next request. The status line
    // comes first in a head, so the status is already known here.
    if (is_redirect_status(transfer.status) && location_has_credentials(transfer.easy, line)) {
      transfer.refused_redirect = true;
      return 0;
    }
  } else if (line == "\r\n" || line == "\n") {
    transfer.head_done = true;
  }
  return size * count;
}

// Any count but the one handed in stops the transfer with CURLE_WRITE_ERROR.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // The announced length only allows an early refusal: with a limit of 1000 and 5000 announced,
  // nothing is stored. It may be absent (-1) or too low, so the append below still enforces the
  // limit on what really arrives.
  if (transfer.body.size() == 0) {  // the first bytes: a head that announces too much is refused at once
    curl_off_t announced = -1;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) > transfer.body.limit()) {
      transfer.too_large = true;
      return 0;
    }
  }
  if (!transfer.body.append(std::string_view(data, size * count))) {
    transfer.too_large = true;
    return 0;
  }
  return size * count;
}

bool is_followed_redirect(long status, bool has_location) { return has_location && is_redirect_status(status); }

// curl's own description of a code. Deliberately not curl's detailed error message,
// which can quote the URL or the host of a secret link.
std::string describe(CURLcode code) { return curl_easy_strerror(code); }

// Sets what both kinds of fetch share. The Transfer is registered by address and must stay in
// place until the transfer ends or other callback data replaces it; the strings are copied by
// libcurl.
Status configure(CURL* easy, const HttpRequest& request, const std::string& ca_file, Transfer& transfer) {
  // curl_easy_setopt is variadic and reads numeric options as long, so numbers must be passed as
  // exactly that type: hence the L suffixes and casts.
  const auto set = [easy](CURLoption option, auto value) { return curl_easy_setopt(easy, option, value); };
  // Redirects are held to https as well, so one that leads to plain http ends in an error. An
  // empty CA path leaves libcurl's default certificates in force.
  const CURLcode results[] = {
      set(CURLOPT_URL, request.url.c_str()),
      set(CURLOPT_HTTPGET, 1L),
      set(CURLOPT_NOSIGNAL, 1L),
      set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())),
      set(CURLOPT_USERAGENT, request.user_agent.c_str()),
      set(CURLOPT_PROTOCOLS_STR, "https"),
      set(CURLOPT_REDIR_PROTOCOLS_STR, "https"),
      set(CURLOPT_FOLLOWLOCATION, 1L),
      set(CURLOPT_MAXREDIRS, kMaxRedirects),
      set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)),
      set(CURLOPT_SSL_VERIFYPEER, 1L),
      set(CURLOPT_SSL_VERIFYHOST, 2L),
      set(CURLOPT_HEADERFUNCTION, on_header),
      set(CURLOPT_HEADERDATA, &transfer),
      set(CURLOPT_WRITEFUNCTION, on_body),
      set(CURLOPT_WRITEDATA, &transfer),
      ca_file.empty() ? CURLE_OK : set(CURLOPT_CAINFO, ca_file.c_str()),
  };
  for (const CURLcode code : results)
    if (code != CURLE_OK) return fail(describe(code));
  return {};
}

// The string belongs to the easy handle and goes away with it, so it is copied out; a missing
// header gives an empty string.
std::string content_type_of(CURL* easy) {
  char* type = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK || type == nullptr) return "";
  return type;
}

// WHATWG labels whose meaning differs from iconv's name for them.
std::string iconv_name(std::string_view charset) {
  const std::string label = ascii_lower(charset);
  // Under these labels the byte 0x80 becomes the euro sign, where iconv's ISO-8859-1 would give a
  // control character.
  static constexpr std::string_view kWindows1252[] = {
      "ansi_x3.4-1968", "ascii", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
      "iso8859-1",      "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii"};
  for (const auto name : kWindows1252)
    if (label == name) return "WINDOWS-1252";
  // The byte order is named outright, because plain "UTF-16" leaves iconv to pick one from a byte
  // order mark or its own default.
  if (label == "utf-16" || label == "unicode" || label == "ucs-2" || label == "csunicode") return "UTF-16LE";
  return label;
}

// A label may not smuggle iconv's own suffixes ("//IGNORE") or anything else in.
bool is_plain_label(std::string_view label) {
  // The colon is allowed for labels such as "iso_8859-1:1987"; "latin1//IGNORE" fails at its first
  // slash.
  if (label.empty() || label.size() > 40) return false;
  for (const char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

struct IconvCloser {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};

// Converts as far as iconv gets, replaces one offending byte and resumes after it. For UTF-8 input
// "a", 0xFF, "b", the first call yields "a" and stops, U+FFFD is added, and the second call yields
// "b".
std::string convert_lossy(iconv_t cd, std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* next = buffer;
    std::size_t room = sizeof buffer;
    // iconv moves the input and output positions even when it fails, so the output before the
    // fault is kept by the append below. E2BIG only means the buffer is full: the next round
    // continues with an empty one.
    const int error = iconv(cd, &in, &in_left, &next, &room) == static_cast<std::size_t>(-1) ? errno : 0;
    out.append(buffer, static_cast<std::size_t>(next - buffer));
    if (error == EILSEQ || error == EINVAL) {  // a byte that does not decode, or a cut sequence
      out += kReplacement;
      ++in;
      --in_left;
    } else if (error != 0 && error != E2BIG) {
      break;
    }
  }
  char* next = buffer;
  std::size_t room = sizeof buffer;
  iconv(cd, nullptr, nullptr, &next, &room);  // the end of a stateful encoding
  out.append(buffer, static_cast<std::size_t>(next - buffer));
  // Some converters pass through what UTF-8 cannot hold (UCS-4 values past U+10FFFF, lone
  // surrogates) as over-long byte runs; those become replacement characters too.
  return first_invalid_utf8(out) ? utf8_lossy(out) : out;
}

}  // namespace

// Any final status, 404 included, is a response. The outer error means that no final head was
// obtained; a body that failed after such a head is reported inside the response, next to its
// status and content type.
std::expected<HttpResponse, HttpError> HttpClientImpl::get(const HttpRequest& request) {
  if (!curl_ready()) return std::unexpected(HttpError{HttpStage::Client, "libcurl could not be initialised"});
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return std::unexpected(HttpError{HttpStage::Client, "libcurl could not create a transfer"});

  Transfer transfer{easy.get(), BoundedBytes(request.body_limit)};
  if (auto configured = configure(easy.get(), request, ca_file_, transfer); !configured)
    return std::unexpected(HttpError{HttpStage::Client, configured.error()});

  const CURLcode code = curl_easy_perform(easy.get());
  // Comes before the look at the code, since the callback's refusal reaches us as a mere write
  // error.
  if (transfer.refused_redirect) return std::unexpected(HttpError{HttpStage::Request, std::string(kCredentialedRedirect)});
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // Tells a failed body from a failed request. A 200 whose body passes the limit still has a final
  // head and returns a response; a 302 with a Location, left over when the redirect limit is
  // reached, does not.
  const bool final_head = transfer.head_done && status >= 200 && !is_followed_redirect(status, transfer.has_location);
  if (code != CURLE_OK && !final_head) return std::unexpected(HttpError{HttpStage::Request, describe(code)});

  HttpResponse response;
  response.status = static_cast<int>(status);
  response.content_type = content_type_of(easy.get());
  if (code == CURLE_OK) {
    response.body = transfer.body.take();
  } else if (transfer.too_large) {
    response.body = fail(body_too_large(request.body_limit));
  } else {
    response.body = fail(describe(code));
  }
  return response;
}

namespace {

// The state of one streamed transfer.
struct Stream {
  CURL* easy = nullptr;
  HttpStreamHandler* handler = nullptr;
  int status = 0;
  std::optional<std::uint64_t> content_length;
  bool has_location = false;
  bool head_reported = false;
  bool stopped = false;           // a handler callback answered false
  bool refused_redirect = false;  // a redirect named an address with credentials
};

// An unreadable value gives nothing, so the handler is told of no length rather than a wrong one.
std::optional<std::uint64_t> length_of(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the sum below
  // cannot overflow; twenty digits could.
  if (value.empty() || value.size() > 19) return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

// Works like on_header, but announces the final head to the handler at its blank line, before body
// bytes are passed on. Interim and followed redirect heads are not announced.
std::size_t on_stream_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& stream = *static_cast<Stream*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    stream.status = status_of(line);
    // Otherwise the length of a redirect's body could be reported for a final answer that names
    // none.
    stream.content_length.reset();
    stream.has_location = false;
  } else if (ascii_iequals(line.substr(0, 9), "location:")) {
    stream.has_location = true;
    if (is_redirect_status(stream.status) && location_has_credentials(stream.easy, line)) {
      stream.refused_redirect = true;
      return 0;
    }
  } else if (ascii_iequals(line.substr(0, 15), "content-length:")) {
    stream.content_length = length_of(line.substr(15));
  } else if ((line == "\r\n" || line == "\n") && stream.status >= 200 &&
             !is_followed_redirect(stream.status, stream.has_location) && !stream.head_reported) {
    // Set even when the handler has no on_head, as get_streamed uses it to tell a body failure
    // from a request failure. It is not reset, so on_head runs at most once per transfer.
    stream.head_reported = true;
    if (stream.handler->on_head && !stream.handler->on_head(stream.status, stream.content_length)) {
      stream.stopped = true;
      return 0;
    }
  }
  return size * count;
}

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& stream = *static_cast<Stream*>(user);
  if (stream.handler->on_body && !stream.handler->on_body(std::string_view(data, size * count))) {
    stream.stopped = true;
    return 0;
  }
  return size * count;
}

// Lets the handler stop a transfer while no data arrives, when neither the header nor the body
// callback would run. Here a nonzero result aborts, unlike the other callbacks, where returning 0
// does.
int on_stream_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& stream = *static_cast<Stream*>(user);
  if (stream.handler->on_tick && !stream.handler->on_tick()) {
    stream.stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

// Blocks until the stream ends, with the handler called from inside curl_easy_perform. The
// request's timeout limits only connecting, and its body limit is not applied: how much to accept
// is up to the handler.
std::expected<void, HttpError> HttpClientImpl::get_streamed(const HttpRequest& request, HttpStreamHandler& handler) {
  if (!curl_ready()) return std::unexpected(HttpError{HttpStage::Client, "libcurl could not be initialised"});
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return std::unexpected(HttpError{HttpStage::Client, "libcurl could not create a transfer"});

  Transfer unused{easy.get(), BoundedBytes(0)};  // its callbacks are replaced below
  HttpRequest unbounded = request;
  // Zero switches off libcurl's overall time limit, which would otherwise cut a long download that
  // is still progressing.
  unbounded.timeout = std::chrono::milliseconds(0);  // no limit on the whole transfer
  if (auto configured = configure(easy.get(), unbounded, ca_file_, unused); !configured)
    return std::unexpected(HttpError{HttpStage::Client, configured.error()});
  Stream stream;
  stream.easy = easy.get();
  stream.handler = &handler;
  CURL* e = easy.get();
  // Must follow configure, which installs the callbacks for whole bodies; the last setting of an
  // option wins. The tick callback also needs NOPROGRESS at 0, as libcurl does not call it by
  // default.
  const CURLcode results[] = {
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count())),
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_stream_header),
      curl_easy_setopt(e, CURLOPT_HEADERDATA, &stream),
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_stream_body),
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &stream),
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_stream_tick),
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, &stream),
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L),
  };
  for (const CURLcode code : results)
    if (code != CURLE_OK) return std::unexpected(HttpError{HttpStage::Client, describe(code)});

  const CURLcode code = curl_easy_perform(e);
  // The two flags go first because a callback's stop also makes the code an error, which would
  // then pass for a network failure.
  if (stream.refused_redirect) return std::unexpected(HttpError{HttpStage::Request, std::string(kCredentialedRedirect)});
  if (stream.stopped) return std::unexpected(HttpError{HttpStage::Stopped, "stopped"});
  if (code != CURLE_OK)
    return std::unexpected(HttpError{stream.head_reported ? HttpStage::Body : HttpStage::Request, describe(code)});
  if (!stream.head_reported) return std::unexpected(HttpError{HttpStage::Request, "no response head arrived"});
  return {};
}

// Nothing means the label is malformed or unknown to iconv. Bad bytes do not fail the call; they
// come back as replacement characters.
std::optional<std::string> HttpClientImpl::decode(std::string_view charset, std::string_view bytes) {
  if (!is_plain_label(charset)) return std::nullopt;
  const iconv_t cd = iconv_open("UTF-8", iconv_name(charset).c_str());
  // iconv_open signals failure with -1, not null, so this test must come before the owner takes
  // the descriptor, or iconv_close would be called on -1.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, IconvCloser> owner(cd);
  return convert_lossy(cd, bytes);
}

}  // namespace nerolan::posix
