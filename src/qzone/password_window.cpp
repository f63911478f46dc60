/*
 * Runs the recycle-bin password window and collects the pwd2sig signature it yields.
 * open_recycle_password_window creates the window on about:blank with the capture script as its
 * init script, adds the request observer, copies each session cookie as a Secure cookie for the
 * service domain, and only then navigates to the recycle-bin address. The observer writes a
 * signature into the shared state under its mutex. check_recycle_password returns that stored
 * value first; failing that, it evaluates the publish script, waits, and reads the window's title,
 * then its cookies, then its address query and fragment. Both scripts begin with kScriptHead and
 * publish as a title prefix plus an address fragment.
 */
#include "qzone/password_window.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "lib/url.h"
#include "lib/utf8.h"
#include "qlogin/login_state.h"

namespace tessaloom {
namespace {

// The observer looks only at requests whose address contains this CGI name anywhere, query
// included.
constexpr std::string_view kRecycleListCgi = "cgi_plist_recycle_v2";
// The pause between evaluating the publish script and reading the window's title and address back.
constexpr auto kPublishWait = std::chrono::milliseconds(80);

// Folds only ASCII letters, so "PWD2SIG" matches "pwd2sig", while any other byte must be equal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Strips spaces and tabs only; other white space stays part of the name or value.
std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One piece of the session's Cookie header as a cookie of the window's web view, valid for
// every QQ and Qzone host. Read as a Set-Cookie text "piece; Domain=.<domain>; Path=/" would
// be: the name and value stop at the first ";", a piece without "=" or with an empty name gives
// nothing. The cookie is Secure: the session's cookies only ever travel over HTTPS, and the
// web view must not send them in clear to any plain-HTTP address of the domain.
std::optional<shell::Cookie> window_cookie_from_piece(std::string_view piece, const std::string& service_domain) {
  // The value is split at the first "=", so "k=a=b" gives name "k" and value "a=b", and " a = b "
  // gives "a" and "b". Both "=x" and "flag" give no cookie.
  const std::string_view pair = piece.substr(0, piece.find(';'));
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim_ascii_space(pair.substr(0, eq));
  if (name.empty()) return std::nullopt;
  shell::Cookie cookie;
  cookie.name = std::string(name);
  cookie.value = std::string(trim_ascii_space(pair.substr(eq + 1)));
  // The leading dot makes the cookie valid for every subdomain of the service domain.
  cookie.domain = "." + service_domain;
  cookie.path = "/";
  cookie.secure = true;
  return cookie;
}

// A signature as it is answered (invalid UTF-8 from a page cannot break the answer).
std::string page_signature(std::string_view signature) { return utf8_lossy(signature); }

}  // namespace

// The first matching pair wins even when its value is empty; later pairs are not looked at.
std::optional<std::string> pwd2sig_from_pairs(const FormPairs& pairs) {
  for (const auto& [name, value] : pairs)
    if (equals_ignoring_ascii_case(name, "pwd2sig")) return value;
  return std::nullopt;
}

// An address that parse_url refuses gives none, the same as one without the pair.
std::optional<std::string> pwd2sig_from_url(std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  return pwd2sig_from_pairs(parse_form_pairs(parts->query));
}

void capture_pwd2sig_from_request(RecycleAuthState::Shared& state, const shell::ObservedRequest& request) {
  if (request.url.find(kRecycleListCgi) == std::string::npos) return;
  auto found = pwd2sig_from_url(request.url);
  // An empty signature is not kept: the recycle-bin page polls until it gets a non-empty one,
  // and a stored empty value would shadow every other source until the window is reopened.
  if (!found || found->empty()) return;
  // The mutex is shared with forget_pwd2sig and check_recycle_password. A later capture replaces
  // an earlier one.
  std::lock_guard lock(state.mutex);
  state.pwd2sig = std::move(*found);
}

void forget_pwd2sig(RecycleAuthState& state) {
  std::lock_guard lock(state.shared->mutex);
  state.shared->pwd2sig.reset();
}

// The observer lambda holds its own shared_ptr to the state, and the handle returned by
// observe_requests is discarded.
void install_recycle_request_hook(shell::Shell& shell, std::shared_ptr<RecycleAuthState::Shared> state) {
  // Every request of the window is looked at: the photo list may come from a frame or an XHR
  // of any host. The address test happens in the handler.
  (void)shell.observe_requests(kRecyclePasswordWindow, {},
                               [state = std::move(state)](const shell::ObservedRequest& request) {
    capture_pwd2sig_from_request(*state, request);
  });
}

// An already open window is only focused: its cookies are not set again and a captured signature
// is kept.
Status open_recycle_password_window(shell::Shell& shell, QLoginState& login, RecycleAuthState& recycle) {
  if (shell.has_window(kRecyclePasswordWindow)) {
    (void)shell.focus_window(kRecyclePasswordWindow);
    return ok_status();
  }
  // A credentials failure returns before anything changes, so an earlier signature survives it.
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();

  // Cleared before the new window exists, so check_recycle_password cannot answer with a signature
  // from a previous window.
  forget_pwd2sig(recycle);

  // The desktop host, then "/", the account's uin and "/photo/recycle". It is checked before any
  // window is created, so a bad address leaves no window behind.
  const std::string address = login.endpoints.qzone_desktop + "/" + credentials->uin + "/photo/recycle";
  if (!parse_url(address)) return fail("回收站地址无效：不是有效的绝对地址");

  shell::WindowSpec wanted;
  wanted.label = kRecyclePasswordWindow;
  // Starting on about:blank lets the hook and the cookies be set before the real page loads; the
  // init script is still injected into each later top-level document.
  wanted.url = "about:blank";
  wanted.title = "验证 QQ 空间独立密码";
  wanted.width = 960;
  wanted.height = 720;
  wanted.center = true;
  wanted.init_script = std::string(kPwd2sigCaptureScript);
  if (auto created = shell.create_window(wanted); !created) return fail("打开独立密码验证窗口失败：" + created.error());

  // Hook and cookies are in place before the recycle-bin page is loaded and sends anything:
  // each shell call below returns only once the main thread has carried it out.
  install_recycle_request_hook(shell, recycle.shared);

  // Splits on "; ": "a=1; b=2; c" gives "a=1", "b=2" and "c", and the last of these makes no
  // cookie. An empty header gives one empty piece and no cookie. Failures of set_cookie are
  // ignored.
  const std::string_view header = credentials->cookie_header;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = header.find("; ", start);
    const std::string_view piece =
        header.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto cookie = window_cookie_from_piece(piece, login.endpoints.qq_service_domain))
      (void)shell.set_cookie(kRecyclePasswordWindow, *cookie);
    if (end == std::string_view::npos) break;
    // Skips the two separator characters.
    start = end + 2;
  }

  (void)shell.navigate_window(kRecyclePasswordWindow, address);
  return ok_status();
}

// Each later source is tried only when the ones before it gave nothing.
std::optional<std::string> check_recycle_password(shell::Shell& shell, RecycleAuthState& recycle, Clock& clock) {
  {
    // The lock is held only for this read, so the shell calls below run without it.
    std::lock_guard lock(recycle.shared->mutex);
    // Only a non-empty signature counts; see capture_pwd2sig_from_request.
    if (recycle.shared->pwd2sig && !recycle.shared->pwd2sig->empty()) return page_signature(*recycle.shared->pwd2sig);
  }
  // A closed window gives none, not an error.
  if (!shell.has_window(kRecyclePasswordWindow)) return std::nullopt;

  (void)shell.eval_script(kRecyclePasswordWindow, std::string(kPwd2sigPublishScript));
  clock.sleep_for(kPublishWait);

  // A title or address that cannot be read stays empty, and an empty value fails every test below.
  std::string title;
  if (auto read = shell.window_title(kRecyclePasswordWindow)) title = std::move(*read);
  std::string address;
  if (auto read = shell.window_url(kRecyclePasswordWindow)) address = std::move(*read);

  // The title must be longer than the prefix, so a prefix with nothing after it is ignored; the
  // prefix followed by "abc" gives "abc".
  if (title.size() > kPwd2sigTitlePrefix.size() && title.starts_with(kPwd2sigTitlePrefix))
    return page_signature(std::string_view(title).substr(kPwd2sigTitlePrefix.size()));

  // The first cookie named pwd2sig in any letter case decides: if its value is empty the cookie
  // search ends and the address is tried.
  if (auto cookies = shell.all_cookies(kRecyclePasswordWindow)) {
    for (const auto& cookie : *cookies) {
      if (!equals_ignoring_ascii_case(cookie.name, "pwd2sig")) continue;
      if (!cookie.value.empty()) return page_signature(cookie.value);
      break;
    }
  }

  // An address that does not parse gives none, without its fragment being looked at.
  const auto parts = parse_url(address);
  if (!parts) return std::nullopt;
  // The query is read first. The scripts write "#pwd2sig=" plus the encoded token, so the fragment
  // is then read as form pairs too.
  auto found = pwd2sig_from_pairs(parse_form_pairs(parts->query));
  if (!found) {
    const std::size_t hash = address.find('#');
    if (hash != std::string::npos)
      found = pwd2sig_from_pairs(parse_form_pairs(std::string_view(address).substr(hash + 1)));
  }
  // An empty value from the address counts as none.
  if (!found || found->empty()) return std::nullopt;
  return page_signature(*found);
}

// Closing a window that is not open succeeds; only a failed close is returned.
Status close_recycle_password_window(shell::Shell& shell) {
  if (shell.has_window(kRecyclePasswordWindow))
    if (auto closed = shell.close_window(kRecyclePasswordWindow); !closed) return closed.failure();
  return ok_status();
}

// What both page scripts begin with: the title prefix under which a signature is published, the
// signature in a request address or body text, and the search of the page's data objects
// (depth-first over own enumerable keys, `root` at depth 0, each object visited once).
const std::string kScriptHead = R"JS(
(function () {
  'use strict';
  var PREFIX = '__TSL_PWD2SIG__';

  function tokenInText(text) {
    var found = /(?:^|[?&])pwd2sig=([^&]*)/i.exec(text);
    if (!found) return null;
    return decodeURIComponent(found[1].replace(/\+/g, ' '));
  }

  function searchTree(root, seen, maxDepth) {
    function walk(node, depth) {
      if (node === null || (typeof node !== 'object' && typeof node !== 'function')) return null;
      if (seen.has(node)) return null;
      seen.add(node);
      var keys;
      try { keys = Object.keys(node); } catch (e) { return null; }
      for (var i = 0; i < keys.length; i++) {
        var value;
        try { value = node[keys[i]]; } catch (e) { continue; }
        if (keys[i].toLowerCase().indexOf('pwd2sig') >= 0 && typeof value === 'string' &&
            value.length > 4)
          return value;
        if (depth < maxDepth) {
          var hit = walk(value, depth + 1);
          if (hit !== null) return hit;
        }
      }
      return null;
    }
    return walk(root, 0);
  }
)JS";

// The capture script. Every block catches its own failures, including those raised by frames
// of another origin.
const std::string kPwd2sigCaptureScript = kScriptHead + R"JS(
  function markWindow(w, token) {
    w.document.title = PREFIX + token;
    var here = w.location;
    w.history.replaceState(w.history.state, '',
        here.pathname + here.search + '#pwd2sig=' + encodeURIComponent(token));
  }

  function publish(token) {
    if (typeof token !== 'string' || token.length < 5) return;
    try { markWindow(window, token); } catch (e) {}
    try { if (window.top && window.top !== window) markWindow(window.top, token); } catch (e) {}
  }

  function capture(value) {
    try {
      if (value === null || value === undefined) return;
      if ((typeof FormData === 'function' && value instanceof FormData) ||
          (typeof URLSearchParams === 'function' && value instanceof URLSearchParams)) {
        var entry = value.get('pwd2sig');
        if (entry) publish(String(entry));
        return;
      }
      var text = typeof value === 'string' ? value : value.url;
      if (typeof text !== 'string') return;
      var token = tokenInText(text);
      if (token !== null) publish(token);
    } catch (e) {}
  }

  try {
    var xhr = window.XMLHttpRequest && window.XMLHttpRequest.prototype;
    if (xhr) {
      var pageOpen = xhr.open;
      var pageSend = xhr.send;
      xhr.open = function (method, url) {
        try {
          this.__tslUrl = String(url);
          capture(this.__tslUrl);
        } catch (e) {}
        return pageOpen.apply(this, arguments);
      };
      xhr.send = function (body) {
        capture(this.__tslUrl);
        capture(body);
        return pageSend.apply(this, arguments);
      };
    }
  } catch (e) {}

  try {
    var pageFetch = window.fetch;
    if (typeof pageFetch === 'function') {
      window.fetch = function (input, init) {
        capture(input);
        try { if (init) capture(init.body); } catch (e) {}
        return pageFetch.apply(this, arguments);
      };
    }
  } catch (e) {}

  function fromStorage(storage) {
    for (var i = 0; i < storage.length; i++) {
      var key = storage.key(i);
      if (key === null || key.toLowerCase().indexOf('pwd2sig') < 0) continue;
      var value = storage.getItem(key);
      if (value !== null && value.length > 4) return value;
    }
    return null;
  }

  function readWindow(w) {
    var hit = null;
    try {
      var center = w.QZONE && w.QZONE.dataCenter;
      if (center && typeof center.get === 'function') {
        var answer = center.get('pwd2sig');
        if (typeof answer === 'string' && answer.length > 4) return answer;
      }
    } catch (e) {}
    try {
      var seen = new Set();
      hit = searchTree(w.QZONE, seen, 4);
      if (hit === null) hit = searchTree(w.QPHOTO, seen, 4);
      if (hit !== null) return hit;
    } catch (e) {}
    try { hit = fromStorage(w.localStorage); if (hit !== null) return hit; } catch (e) {}
    try { hit = fromStorage(w.sessionStorage); if (hit !== null) return hit; } catch (e) {}
    try {
      for (var i = 0; i < w.frames.length; i++) {
        try {
          hit = readWindow(w.frames[i]);
          if (hit !== null) return hit;
        } catch (e) {}
      }
    } catch (e) {}
    return null;
  }

  // The recycle-bin entry of Qzone's album page, clicked once per origin and window.
  function openRecycleEntry() {
    if (window.sessionStorage.getItem('__tslRecycleOpened') !== null) return;
    var documents = [document];
    for (var i = 0; i < window.frames.length; i++) {
      try {
        var frameDocument = window.frames[i].document;
        if (frameDocument) documents.push(frameDocument);
      } catch (e) {}
    }
    for (var d = 0; d < documents.length; d++) {
      var elements = documents[d].getElementsByTagName('*');
      for (var j = 0; j < elements.length; j++) {
        var element = elements[j];
        if ((element.textContent || '').trim() !== '回收站') continue;
        window.sessionStorage.setItem('__tslRecycleOpened', '1');
        var target = element;
        for (var node = element; node && node.nodeType === 1; node = node.parentNode) {
          var tag = String(node.tagName).toLowerCase();
          if (tag === 'a' || tag === 'button' || node.getAttribute('role') === 'button') {
            target = node;
            break;
          }
        }
        target.click();
        return;
      }
    }
  }

  function tick() {
    try {
      var top = window;
      try { if (window.top) top = window.top; } catch (e) {}
      publish(readWindow(top));
    } catch (e) {}
    try { openRecycleEntry(); } catch (e) {}
  }

  try {
    window.__tslReadPwd2sig = tick;
    window.setInterval(tick, 800);
    window.setTimeout(tick, 200);
  } catch (e) {}
})();
)JS";

// The publish script: resource timings first (address only), then Qzone's page data, then
// storage, whose last matching entry wins.
const std::string kPwd2sigPublishScript = kScriptHead + R"JS(
  function markAddress(token) {
    history.replaceState(history.state, '',
        location.pathname + location.search + '#pwd2sig=' + encodeURIComponent(token));
  }

  // An empty value is passed over like one that does not decode: publishing it would only
  // hide the other sources.
  function fromTimings(w) {
    try {
      var entries = w.performance.getEntriesByType('resource');
      for (var i = 0; i < entries.length; i++) {
        var token = null;
        try { token = tokenInText(String(entries[i].name)); } catch (e) { continue; }
        if (token) return token;
      }
      for (var j = 0; j < w.frames.length; j++) {
        var hit = fromTimings(w.frames[j]);
        if (hit !== null) return hit;
      }
    } catch (e) {}
    return null;
  }

  function isEmpty(value) {
    return value === undefined || value === null || value === '';
  }

  function fromDataCenter(owner) {
    try {
      var center = owner && owner.dataCenter;
      if (center && typeof center.get === 'function') {
        var answer = center.get('pwd2sig');
        if (!isEmpty(answer)) return answer;
      }
    } catch (e) {}
    return null;
  }

  try {
    var timed = fromTimings(window);
    if (timed !== null) {
      markAddress(timed);
      return;
    }
  } catch (e) {}

  var token = null;
  try { token = fromDataCenter(window.QZONE); } catch (e) {}
  try { if (token === null) token = fromDataCenter(window.QPHOTO); } catch (e) {}
  try {
    if (token === null) {
      var seen = new Set();
      token = searchTree(window.QZONE, seen, 5);
      if (token === null) token = searchTree(window.QPHOTO, seen, 5);
    }
  } catch (e) {}

  // Storage is read last and its last matching entry wins over every earlier source.
  [function () { return window.localStorage; }, function () { return window.sessionStorage; }]
      .forEach(function (storageOf) {
        try {
          var storage = storageOf();
          for (var i = 0; i < storage.length; i++) {
            var key = storage.key(i);
            if (key === null || key.toLowerCase().indexOf('pwd2sig') < 0) continue;
            var value = storage.getItem(key);
            if (value !== null && value.length > 4) token = value;
          }
        } catch (e) {}
      });

  try {
    if (token !== null) {
      document.title = PREFIX + String(token);
      markAddress(String(token));
    }
  } catch (e) {}
})();
)JS";

}  // namespace tessaloom
