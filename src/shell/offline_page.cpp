/*
 * Decides which failed top-level loads show the offline page, sets the pause before each retry and
 * renders that page. OfflineState::load_failed passes a failure through shows_offline_page. For a
 * failure that qualifies, it takes the next pause from its RetryPause. That pause grows with each
 * such failure until application_loaded resets it. offline_page_html then writes the pause and the
 * retry address into the page.
 */
#include "shell/offline_page.hpp"

#include <algorithm>

namespace brenvelt::shell {
namespace {

// Text for an attribute value or element content.
std::string html_escaped(std::string_view text) {
    std::string out;
    // Reserves only the input's size. Each escaped character makes the output grow past it.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Apostrophes are escaped too, so the result also fits inside an attribute quoted with
            // single quotes.
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

bool shows_offline_page(LoadFailure failure) {
    switch (failure) {
        case LoadFailure::NameNotResolved:
        case LoadFailure::ConnectionRefused:
        case LoadFailure::ConnectionReset:
        case LoadFailure::TimedOut:
        case LoadFailure::Tls:
            return true;
        case LoadFailure::Cancelled:
        case LoadFailure::Other:
            return false;
    }
    // Reached only for a value outside the named enumerators, which the switch does not list.
    return false;
}

std::chrono::seconds RetryPause::next() {
    // 5, 10, 20, 40, then 60 s for as long as it takes.
    const unsigned doublings = std::min(failures_, 4u);
    // Counted after it is read, so the first call uses zero doublings and returns 5 s.
    ++failures_;
    // Worked through: calls one to four give 5, 10, 20 and 40 s. From the fifth call on, doublings
    // stays at 4, and 5 s × 16 = 80 s is capped to 60 s.
    return std::min(kFirst * (1 << doublings), kLongest);
}

std::optional<std::chrono::seconds> OfflineState::load_failed(LoadFailure failure) {
    if (!shows_offline_page(failure)) {
        return std::nullopt;
    }
    return pause_.next();
}

std::string offline_page_html(std::string_view retry_url, std::chrono::seconds retry_in) {
    // A negative pause is shown as 0. The page keeps that until its script's first tick replaces
    // it with the connecting text. to_string yields only digits, so this value needs no escaping,
    // unlike retry_url.
    const std::string seconds = std::to_string(std::max<long long>(retry_in.count(), 0));
    // The countdown is only shown: the shell makes the next attempt on its own timer.
    return R"html(<!doctype html>
<html lang="ru"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Нет связи с сервером</title>
<style>
html, body { height: 100%; margin: 0; }
body { display: flex; align-items: center; justify-content: center; background: #f4f5f7;
       color: #1f2328; font: 18px/1.5 system-ui, "Segoe UI", sans-serif; }
main { max-width: 34em; padding: 2em; text-align: center; }
h1 { font-size: 1.6em; margin: 0 0 0.5em; }
p { margin: 0.5em 0; }
#retry { display: inline-block; margin-top: 1.2em; padding: 0.6em 1.6em; border-radius: 6px;
         background: #1f6feb; color: #fff; text-decoration: none; font-weight: 600; }
#retry:focus { outline: 3px solid #9ec1ff; outline-offset: 2px; }
</style></head>
<body><main>
<h1>Нет связи с сервером</h1>
<p>Касса не может связаться с сервером. Проверьте подключение к сети.</p>
<p id="next" data-seconds=")html" +
           seconds + R"html(">Следующая попытка через )html" + seconds +
           R"html( с.</p>
<a id="retry" href=")html" +
           html_escaped(retry_url) + R"html(">Повторить сейчас</a>
</main>
<script>
(() => {
  const next = document.getElementById("next");
  const retry = document.getElementById("retry");
  let left = Number(next.dataset.seconds);
  retry.focus();
  retry.addEventListener("click", () => { next.textContent = "Подключение…"; });
  const timer = setInterval(() => {
    left -= 1;
    if (left > 0) {
      next.textContent = "Следующая попытка через " + left + " с.";
    } else {
      next.textContent = "Подключение…";
      clearInterval(timer);
    }
  }, 1000);
})();
</script>
</body></html>
)html";
}

}  // namespace brenvelt::shell
