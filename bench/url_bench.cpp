// URL parsing cost per URL, over address sets like those the client meets: the cashier pages
// with their queries, download addresses, IDN hosts, IP hosts and relative links.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using brenvelt::url::parse;
using brenvelt::url::Url;

// Builds n cashier-page URLs by cycling the seven page paths with i % 7 and varying id, shift and
// query per i; every third one (i % 3 == 0) gets a fragment. For i = 3:
// .../app/catalog/items/1111?shift=3&sort=date&q=...+3#row-3, since 1000 + 3 * 37 = 1111.
std::vector<std::string> app_pages(int n) {
    static const char* const pages[] = {"sale",          "receipt",       "shift/close",
                                        "catalog/items", "reports/daily", "settings/printer",
                                        "returns"};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.push_back("https://kassa.brenvelt.test/app/" + std::string(pages[i % 7]) + "/" +
                      std::to_string(1000 + i * 37) + "?shift=" + std::to_string(i % 13) +
                      "&sort=date&q=%D0%BA%D0%BE%D1%84%D0%B5+" + std::to_string(i) +
                      (i % 3 == 0 ? "#row-" + std::to_string(i) : ""));
    }
    return out;
}

// Cycles four download forms by i % 4: the install query, version.json, a setup executable and its
// .sig, whose file name carries a version 0.(i % 9).(i % 17) and a percent-encoded space. For i =
// 11 that is Brenvelt%20Kassa_0.2.11_x64-setup.exe.sig.
std::vector<std::string> downloads(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        const auto version = "0." + std::to_string(i % 9) + "." + std::to_string(i % 17);
        out.push_back(i % 4 == 0   ? "https://brenvelt.test/download/?install"
                      : i % 4 == 1 ? "https://brenvelt.test/download/files/version.json"
                                   : "https://brenvelt.test/download/files/Brenvelt%20Kassa_" +
                                         version + "_x64-setup.exe" + (i % 4 == 3 ? ".sig" : ""));
    }
    return out;
}

// Five hosts with non-ASCII letters, one written in capitals, cycled by i % 5, each with a
// numbered path.
std::vector<std::string> idn_hosts(int n) {
    static const char* const hosts[] = {"касса.рф", "магазин-продукты.рф", "bücher.example",
                                        "café.brenvelt.test", "ПРИМЕР.испытание"};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.push_back("https://" + std::string(hosts[i % 5]) + "/p/" + std::to_string(i));
    }
    return out;
}

// Cycles four address forms by i % 4: dotted IPv4 with a port, IPv4 with a hex first part,
// compressed IPv6 with a port, and IPv4-mapped IPv6.
std::vector<std::string> ip_hosts(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        switch (i % 4) {
            case 0:
                out.push_back("http://192.168." + std::to_string(i % 256) + "." +
                              std::to_string((i * 7) % 256) + ":8080/status");
                break;
            case 1:
                // 1 + i % 200 keeps the last part between 1 and 200.
                out.push_back("http://0x7f.0.0." + std::to_string(1 + i % 200) + "/");
                break;
            case 2:
                // The decimal digits of i % 9000 are read as one hex piece of at most four digits,
                // which an IPv6 piece allows.
                out.push_back("https://[2001:db8::" + std::to_string(i % 9000) + "]:8443/api");
                break;
            default:
                out.push_back("https://[::ffff:10.0." + std::to_string(i % 256) + ".1]/");
                break;
        }
    }
    return out;
}

// Relative forms meant for the base given to run: parent and current dot segments, a bare path, an
// absolute path, query only, fragment only and a scheme-relative address.
std::vector<std::string> relative_links(int n) {
    static const char* const links[] = {"../receipt/77?print=1",
                                        "item/42",
                                        "/download/?install",
                                        "?page=3",
                                        "#top",
                                        "./catalog/../sale",
                                        "//brenvelt.test/zezir/fullscreen"};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(links[i % 7]);
    }
    return out;
}

// Combines 200 app pages, 60 downloads, 20 IDN and 40 IP URLs, 320 in all. Relative links stay out
// because this set is parsed without a base.
std::vector<std::string> mixed() {
    std::vector<std::string> all;
    for (auto part : {app_pages(200), downloads(60), idn_hosts(20), ip_hosts(40)}) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Each URL is parsed once before timing, and one failure skips the whole benchmark, so the timed
// loop only sees inputs that succeed.
void run(benchmark::State& state, const std::vector<std::string>& urls, const Url* base) {
    // Figures over failing inputs would measure the error path instead.
    for (const auto& u : urls) {
        if (!parse(u, base)) {
            state.SkipWithError(("does not parse: " + u).c_str());
            return;
        }
    }
    for (auto _ : state) {
        for (const auto& u : urls) {
            auto result = parse(u, base);
            benchmark::DoNotOptimize(result);
        }
    }
    // Items are URLs parsed. per_url takes urls.size() per iteration as a rate over elapsed time,
    // and kInvert turns it into seconds each: e.g. 320 URLs in 64 µs per iteration show 200 ns.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
    // Seconds per URL, shown in the counter column.
    state.counters["per_url"] = benchmark::Counter(
        static_cast<double>(urls.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The plain count shows the set's size next to the timings.
    state.counters["urls"] = static_cast<double>(urls.size());
}

void BM_ParseMixed(benchmark::State& state) {
    run(state, mixed(), nullptr);
}
void BM_ParseAppPages(benchmark::State& state) {
    run(state, app_pages(300), nullptr);
}
void BM_ParseDownloads(benchmark::State& state) {
    run(state, downloads(300), nullptr);
}
void BM_ParseIdnHosts(benchmark::State& state) {
    run(state, idn_hosts(300), nullptr);
}
void BM_ParseIpHosts(benchmark::State& state) {
    run(state, ip_hosts(300), nullptr);
}

void BM_ParseRelative(benchmark::State& state) {
    const auto base = parse("https://kassa.brenvelt.test/app/sale/1042?shift=3");
    if (!base) {
        state.SkipWithError("base does not parse");
        return;
    }
    run(state, relative_links(300), &*base);
}

void BM_Serialize(benchmark::State& state) {
    std::vector<Url> parsed;
    for (const auto& u : mixed()) {
        // URLs that fail to parse are dropped without error, so the item count and per_url use
        // parsed.size() rather than the number of inputs.
        if (auto r = parse(u)) {
            parsed.push_back(std::move(*r));
        }
    }
    for (auto _ : state) {
        for (const auto& u : parsed) {
            auto href = u.href();
            benchmark::DoNotOptimize(href);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * parsed.size()));
    state.counters["per_url"] = benchmark::Counter(
        static_cast<double>(parsed.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FormUrlencoded(benchmark::State& state) {
    std::vector<std::string> queries;
    for (const auto& u : app_pages(300)) {
        // Takes everything after the first '?', so for every third page, those with i % 3 == 0,
        // the query text also carries the #row-N tail.
        queries.push_back(u.substr(u.find('?') + 1));
    }
    for (auto _ : state) {
        for (const auto& q : queries) {
            auto pairs = brenvelt::url::parse_form_urlencoded(q);
            benchmark::DoNotOptimize(pairs);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
    state.counters["per_query"] = benchmark::Counter(
        static_cast<double>(queries.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ParseMixed);
BENCHMARK(BM_ParseAppPages);
BENCHMARK(BM_ParseDownloads);
BENCHMARK(BM_ParseIdnHosts);
BENCHMARK(BM_ParseIpHosts);
BENCHMARK(BM_ParseRelative);
BENCHMARK(BM_Serialize);
BENCHMARK(BM_FormUrlencoded);

}  // namespace
