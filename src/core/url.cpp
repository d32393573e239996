/*
 * Strips credentials, queries and fragments from URLs, at three levels. `redact_url` reduces a
 * string that is one URL; `redact_urls` splits running text at delimiters and lets `redact_word`
 * decide whether each word holds a URL worth reducing; `redact_error` applies both to an exception
 * and the errors chained to it. The helpers above them judge schemes and hosts, so that ordinary
 * words, e-mail addresses and file paths are left readable.
 */
#include "core/url.hpp"

#include <cctype>

#include "core/py.hpp"

namespace vt {

namespace {

// The cast matters because the `<cctype>` functions are undefined for negative values, which UTF-8
// bytes become where char is signed.
bool alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool scheme_char(char c) { return alnum(c) || c == '+' || c == '-' || c == '.'; }

// Characters that end a URL in running text.
bool delimiter(char c) { return std::string_view(" \t\n\r\f\v\"'`<>()[]{}").find(c) != std::string_view::npos; }

// Length of a leading "scheme://" (a letter, then letters, digits, "+-."), or 0.
size_t scheme_prefix(std::string_view url) {
    if (url.empty() || !alpha(url[0])) return 0;
    size_t i = 1;
    while (i < url.size() && scheme_char(url[i])) ++i;
    return url.substr(i, 3) == "://" ? i + 3 : 0;
}

struct Host {
    bool valid = false;
    bool named = false;  // a dotted name, localhost, an IPv6 literal or with a port
};

// "name[:port]" or "[v6][:port]".
Host host_of(std::string_view authority) {
    Host host;
    std::string_view name = authority, port;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return host;
        name = authority.substr(0, close + 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            // Only a port may follow the bracket: "[::1]:80" splits into "[::1]" and "80", while
            // "[::1]x" is not valid.
            if (rest[0] != ':') return host;
            port = rest.substr(1);
            if (port.empty()) return host;
        }
        host.named = true;
    } else {
        // Splits at the last colon, so "a:b:80" leaves "a:b" as the name, and the check below
        // rejects its colon.
        size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            name = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty()) return host;
        }
        bool any = false;
        for (char c : name) {
            // Bytes from 0x80 up belong to multibyte characters, so host names outside ASCII are
            // accepted.
            if (alnum(c) || static_cast<unsigned char>(c) >= 0x80) {
                any = true;
            } else if (c != '.' && c != '-' && c != '_' && c != '%' && c != '~') {
                return host;
            }
        }
        if (!any) return host;
        host.named = !port.empty() || name.find('.') != std::string_view::npos || name == "localhost";
    }
    // Checks the port of both forms; without a port there is nothing to loop over and the host
    // passes.
    for (char c : port)
        if (!digit(c)) return host;
    host.valid = true;
    return host;
}

// `path` (what follows the authority) up to its query, then "?..." for a
// non-empty query; the fragment is dropped.
void append_path(std::string &out, std::string_view rest) {
    size_t cut = rest.find_first_of("?#");
    out.append(rest.substr(0, cut));
    if (cut == std::string_view::npos || rest[cut] != '?') return;
    size_t fragment = rest.find('#', cut);
    if (fragment == std::string_view::npos) fragment = rest.size();
    // An empty query adds nothing: in "/a?#x" the "?" is at 2 and the "#" at 3, so 3 > 3 fails.
    if (fragment > cut + 1) out.append("?...");
}

// Tries the forms from most to least certain: a scheme, a leading "//", user information before a
// host, then a bare query. The word must not be empty, since `word[0]` is read; `redact_urls`
// passes at least one character.
std::string redact_word(std::string_view word) {
    for (size_t sep = word.find("://"); sep != std::string_view::npos; sep = word.find("://", sep + 3)) {
        size_t start = sep;
        while (start > 0 && scheme_char(word[start - 1])) --start;
        while (start < sep && !alpha(word[start])) ++start;
        // No letter precedes this "://", so it opens no URL and the next one is tried.
        if (start == sep) continue;
        std::string out(word.substr(0, start));
        out.append(redact_url(word.substr(start)));
        return out;
    }
    if (word.substr(0, 2) == "//") {
        if (word.find_first_of("@?") == std::string_view::npos) return std::string(word);
        return redact_url(word);
    }
    // A leading "/" means a path alone: the authority becomes empty and the word falls through to
    // the query check.
    size_t authority_end = word[0] == '/' ? 0 : word.find_first_of("/?#");
    std::string_view authority = word.substr(0, authority_end);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos && at > 0) {
        std::string_view user = authority.substr(0, at);
        Host host = host_of(authority.substr(at + 1));
        bool password = user.find(':') != std::string_view::npos;
        if (host.valid && (password || authority_end != std::string_view::npos)) return redact_url(word);
    }
    size_t query = word.find('?');
    // A question mark that ends the word, as in "really?", is punctuation and not a query.
    if (query == std::string_view::npos || query + 1 >= word.size()) return std::string(word);
    bool path = word.substr(0, query).find('/') != std::string_view::npos;
    // Without a slash the part before "?" must look like a host: "what?yes" stays, "localhost?a=1"
    // becomes "localhost?...".
    if (!path && !host_of(word.substr(0, query)).named) return std::string(word);
    std::string out(word.substr(0, query));
    out.append("?...");
    return out;
}

// The HTTP client names the failed request by its path alone ("Max retries
// exceeded with url: /f?..."): that path, already redacted, becomes the whole
// redacted URL of the request, so the message says which host was meant.
std::string with_full_url(std::string text, const std::string &request_url) {
    if (request_url.empty()) return text;
    std::string full = redact_url(request_url);
    size_t scheme = full.find("://");
    size_t path = scheme == std::string::npos ? std::string::npos : full.find_first_of("/?", scheme + 3);
    if (path == std::string::npos) return text;
    std::string needle = "with url: " + full.substr(path);
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        size_t end = at + needle.size();
        // The path must end here, or "/f" would also match the start of "/foo".
        if (end < text.size() && text[end] != ' ') continue;
        // The 10 is the length of "with url: ", which is kept while the path after it is replaced.
        text.replace(at + 10, needle.size() - 10, full);
        break;
    }
    return text;
}

std::string redacted_text(nb::handle value, const std::string &request_url) {
    // Redaction comes first because `with_full_url` searches for the path in its reduced form.
    return with_full_url(redact_urls(plain_text(value)), request_url);
}

}  // namespace

std::string redact_url(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    std::string_view rest = url;
    bool authority = true;
    if (size_t scheme = scheme_prefix(url)) {
        out.append(url.substr(0, scheme));
        rest.remove_prefix(scheme);
    } else if (rest.substr(0, 2) == "//") {
        out.append("//");
        rest.remove_prefix(2);
    } else if (!rest.empty() && rest[0] == '/') {
        // A path has no authority, so an "@" in it is kept.
        authority = false;
    }
    if (authority) {
        size_t end = rest.find_first_of("/?#");
        std::string_view hostport = rest.substr(0, end);
        // The last "@" ends the user information, so in "u:p@w@h/x" a password holding "@" is
        // removed whole and "h/x" remains.
        size_t at = hostport.rfind('@');
        if (at != std::string_view::npos) hostport.remove_prefix(at + 1);
        out.append(hostport);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    append_path(out, rest);
    return out;
}

std::string redact_urls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        if (delimiter(text[pos])) {
            // Delimiters are copied one by one, which keeps the spacing and quoting of the text
            // exactly.
            out.push_back(text[pos++]);
            continue;
        }
        size_t end = pos;
        while (end < text.size() && !delimiter(text[end])) ++end;
        out.append(redact_word(text.substr(pos, end - pos)));
        pos = end;
    }
    return out;
}

void redact_error(nb::handle exc) {
    // Read from the outermost error only, then used for the messages of the whole chain.
    std::string request_url;
    nb::object request = nb::getattr(exc, "request", nb::none());
    if (!request.is_none()) {
        nb::object url = nb::getattr(request, "url", nb::none());
        if (nb::isinstance<nb::str>(url)) request_url = to_utf8(url);
    }
    nb::handle current = exc;
    // The limit of 16 ends the walk even if the chain loops back on itself.
    for (int depth = 0; depth < 16 && current.is_valid() && !current.is_none(); ++depth) {
        nb::object args = nb::getattr(current, "args", nb::none());
        if (nb::isinstance<nb::tuple>(args)) {
            nb::list redacted;
            bool changed = false;
            for (nb::handle arg : args) {
                // Integers and None are kept as they are. Any other object, such as a nested
                // exception, is judged by its text and replaced by a string only if redaction
                // changes that text.
                if (nb::isinstance<nb::str>(arg) || !(nb::isinstance<nb::int_>(arg) || arg.is_none())) {
                    std::string text = plain_text(arg);
                    std::string clean = redacted_text(arg, request_url);
                    if (clean != text) {
                        redacted.append(str(clean));
                        changed = true;
                        continue;
                    }
                }
                redacted.append(arg);
            }
            if (changed) nb::setattr(current, "args", nb::tuple(redacted));
        }
        // urllib3 keeps the request's path and query beside its message.
        nb::object url = nb::getattr(current, "url", nb::none());
        // Treated as one whole URL, not as running text, so `redact_url` is applied directly.
        if (nb::isinstance<nb::str>(url)) {
            std::string text = to_utf8(url);
            std::string clean = redact_url(text);
            if (clean != text) nb::setattr(current, "url", str(clean));
        }
        // Other clients keep their message (and a stack trace quoting it)
        // in attributes of their own, such as Playwright's `message`.
        nb::object fields = nb::getattr(current, "__dict__", nb::none());
        if (nb::isinstance<nb::dict>(fields)) {
            for (auto [name, value] : nb::borrow<nb::dict>(fields)) {
                if (!nb::isinstance<nb::str>(value) || str_equals(name, "url")) continue;
                std::string text = to_utf8(value);
                std::string clean = redacted_text(value, request_url);
                // Replaces the value of a key already present, so the dictionary does not change
                // size while it is being iterated.
                if (clean != text) set_item(fields, name, str(clean));
            }
        }
        nb::object next = nb::getattr(current, "__cause__", nb::none());
        // An explicit cause is followed first; the context is used only when there is none.
        if (next.is_none()) next = nb::getattr(current, "__context__", nb::none());
        if (next.is(current)) break;
        current = next.release();
        Py_DECREF(current.ptr());  // kept alive by the chain it hangs on
    }
}

void init_url_testing(nb::module_ &m) {
    m.def("_redact_url", [](nb::handle url) { return str(redact_url(to_utf8(url))); });
    m.def("_redact_urls", [](nb::handle text) { return str(redact_urls(to_utf8(text))); });
}

}  // namespace vt
