// The navigation hook's cost per URL: the decision alone on URLs parsed beforehand, and the
// parse plus the decision as the shell pays it for every top-level navigation. Groups show
// where the time goes: the two commands, pages in place, the browser, other schemes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <vector>

#include "page/navigation_policy.hpp"
#include "test_config.hpp"

namespace {

using namespace brenvelt;

// Answers like the real shell but only counts, so that millions of calls keep no records.
class CountingShell final : public shell::ShellBackend {
  public:
    std::expected<shell::Window, shell::ShellError> create_window(shell::WindowOptions,
                                                                  shell::ShellHandle) override {
        return shell::Window{1, "main"};
    }
    std::optional<shell::Window> find_window(std::string_view label) override {
        if (label != "main") {
            return std::nullopt;
        }
        return shell::Window{1, "main"};
    }
    std::expected<void, shell::ShellError> evaluate_script(const shell::Window&,
                                                           std::string) override {
        return {};
    }
    std::expected<bool, shell::ShellError> is_full_screen(const shell::Window&) override {
        return full_screen_.load(std::memory_order_relaxed);
    }
    std::expected<void, shell::ShellError> set_full_screen(const shell::Window&, bool on) override {
        full_screen_.store(on, std::memory_order_relaxed);
        return {};
    }
    std::expected<void, shell::ShellError> open_url(std::string url) override {
        opened_.fetch_add(url.size(), std::memory_order_relaxed);
        return {};
    }
    std::expected<void, shell::ShellError> spawn_task(std::function<void()>) override {
        tasks_.fetch_add(1, std::memory_order_relaxed);
        return {};
    }
    void clean_up_before_exit() override {}

  private:
    std::atomic<bool> full_screen_{false};
    std::atomic<std::size_t> opened_{0};
    std::atomic<int> tasks_{0};
};

const std::vector<std::vector<std::string>>& groups() {
    static const std::vector<std::vector<std::string>> all{
        // Commands: install (the first starts a run that never ends here, so the rest find it
        // running, as while a real run goes on) and full screen.
        {"https://brenvelt.test/download/?install",
         "https://brenvelt.test/download/?a=1&install=yes",
         "https://brenvelt.test/download/?%69nstall",
         "https://user:pw@brenvelt.test:8443/download/?install#now",
         "https://brenvelt.test/zezir/fullscreen", "https://brenvelt.test/zezir/fullscreen?x=1",
         "https://brenvelt.test:8443/zezir/fullscreen",
         "https://me@brenvelt.test/zezir/fullscreen#top"},
        // Pages that load in place.
        {"https://kassa.brenvelt.test/pos",
         "https://kassa.brenvelt.test/pos/catalog?page=3&sort=name", "https://help.brenvelt.test/",
         "https://a.b.brenvelt.test:444/x?y#z",
         "https://kassa.brenvelt.test/app/sale/1037?shift=4&q=%D0%BA%D0%BE%D1%84%D0%B5+1#row-3",
         "https://kassa.brenvelt.test/download/?install"},
        // Addresses for the system's browser.
        {"https://example.org/page?q=1#frag", "http://kassa.brenvelt.test/pos",
         "https://brenvelt.test/", "https://brenvelt.test/download/?Install",
         "https://brenvelt.test/download?install", "https://evilbrenvelt.test/",
         "https://brenvelt.test.example.org/", "http://127.0.0.1:8080/",
         "https://brenvelt.test/zezir/fullscreen/"},
        // Everything else: cancelled, nothing opened.
        {"mailto:cashier@brenvelt.test", "tel:+78001234567", "about:blank",
         "data:text/html,<b>hi</b>", "blob:https://kassa.brenvelt.test/0f7c", "file:///etc/passwd",
         "javascript:alert(1)", "wss://kassa.brenvelt.test/"},
    };
    return all;
}

std::vector<std::string> urls_of(std::int64_t group) {
    if (group >= 0) {
        return groups()[static_cast<std::size_t>(group)];
    }
    std::vector<std::string> every;
    for (const auto& g : groups()) {
        every.insert(every.end(), g.begin(), g.end());
    }
    return every;
}

void per_url(benchmark::State& state, std::size_t count) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    // Seconds per URL, shown in the table's own time unit.
    state.counters["per_url"] = benchmark::Counter(
        static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The install command is measured up to the call that main's callback answers.
const page::InstallCommand no_install = [](shell::ShellHandle) {};

void BM_Decide(benchmark::State& state) {
    shell::ShellHandle handle(test_support::demo_config(), std::make_shared<CountingShell>());
    std::vector<url::Url> parsed;
    for (const auto& text : urls_of(state.range(0))) {
        auto url = url::parse(text);
        if (!url) {
            state.SkipWithError(("does not parse: " + text).c_str());
            return;
        }
        parsed.push_back(std::move(*url));
    }
    for (auto _ : state) {
        for (const auto& url : parsed) {
            benchmark::DoNotOptimize(page::decide_navigation(handle, no_install, url));
        }
    }
    per_url(state, parsed.size());
}

void BM_ParseAndDecide(benchmark::State& state) {
    const auto hook = page::make_navigation_policy(
        shell::ShellHandle(test_support::demo_config(), std::make_shared<CountingShell>()),
        no_install);
    const auto texts = urls_of(state.range(0));
    for (auto _ : state) {
        for (const auto& text : texts) {
            auto url = url::parse(text);
            benchmark::DoNotOptimize(url ? hook(*url) : shell::NavigationDecision::Allow);
        }
    }
    per_url(state, texts.size());
}

void groups_as_args(benchmark::internal::Benchmark* b) {
    b->ArgName("group");
    for (std::int64_t group = -1; group < 4; ++group) {
        b->Arg(group);
    }
}

// group -1: all URLs; 0 commands; 1 in place; 2 browser; 3 other schemes.
BENCHMARK(BM_Decide)->Apply(groups_as_args);
BENCHMARK(BM_ParseAndDecide)->Apply(groups_as_args);

}  // namespace
