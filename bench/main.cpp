// exchange_bench: runs one whole exchange many times with our pair and with the openssl and GnuTLS command pairs, the
// pairs taking turns, and prints what an exchange costs each of them.

#include "documented.h"
#include "exchange_run.h"
#include "instruction_profile.h"
#include "loopback_recorder.h"
#include "peer_commands.h"
#include "private_network.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::ExchangeOutcome;
using bench::Script;
using bench::Side;
using namespace std::chrono_literals;

// With an odd count the median is a round that was really measured: for 51 rounds it is the sorted
// value at index 25, with 25 values on each side.
constexpr int kDefaultRounds = 51;  // the bench target's too, unless BENCH_ROUNDS names others
// The limit spans the whole run, from the server's start through the wait for its port to the end
// of both programs. A pair that misses it ends the benchmark, not just the round.
constexpr auto kExchangeTimeout = 20s;
// Callgrind runs a program many times slower than the processor does, so the profiled exchange
// gets a longer limit.
constexpr auto kProfiledExchangeTimeout = 120s;

// The tools that the build found, each an empty path where it found none.
const fs::path kOpenssl = OPENSSL_COMMAND;
// The GnuTLS pair runs only when both of its tools were found; main tests the two paths together.
const fs::path kGnutlsServer = GNUTLS_SERV_COMMAND;
const fs::path kGnutlsClient = GNUTLS_CLI_COMMAND;
const fs::path kValgrind = VALGRIND_COMMAND;

// Everything needed to run one contender and to judge the run. An empty script closes both
// programs' standard input at once and leaves both to end by themselves.
struct Pair {
    std::string name;
    Side server;
    Side client;
    Script script;
    // Whether a run was the exchange: the right words on both sides and the right ends.
    std::function<bool(const ExchangeOutcome&)> did_exchange;
};

// The six vectors grow together, one value a round, so the same position in each belongs to the
// same run. Memory is kept as double so that median serves it as it does the times.
struct Samples {
    std::vector<double> cpu_ms, server_cpu_ms, client_cpu_ms, wall_ms, server_rss_kib, client_rss_kib;
};

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the end.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Another build of the pair (one with a change to try, say) is told apart by its directory's name.
Pair our_pair(const support::RunLayout& build, const std::string& suffix = "") {
    // The suffix goes into the pair's name and both labels, so the table, the ratios and a failure
    // report all tell the builds apart. For a suffix " build-b" the row reads "belcade/ostrum
    // build-b".
    return {"belcade/ostrum" + suffix,
            {"belcade" + suffix, {build.server_dir() / "belcade", {}, build.server_dir()}},
            {"ostrum" + suffix, {build.client_dir() / "ostrum", {}, build.client_dir()}},
            {},
            [](const ExchangeOutcome& run) {
                // Anything on standard error fails the run, even with exit status 0. The server's
                // line may stand anywhere in its output, but the client's reply and closing line
                // must be the last thing it prints.
                return run.server.status == 0 && run.client.status == 0 && run.server.err.empty() &&
                       run.client.err.empty() && contains(run.server.out, "\nGot 12 chars:'Hello World!'\n") &&
                       ends_with(run.client.out, "\nGot 11 chars:'I hear you.'\nHello World!\n");
            }};
}

// The same pair telling its run as one JSON document each (--json) in place of the lines.
Pair our_json_pair(const support::RunLayout& build) {
    // The document is matched by one fragment, so its other fields may change freely. The spacing
    // may not: a blank after the colon in "text":"Hello World!" would fail the check.
    return {"belcade/ostrum --json",
            {"belcade --json", {build.server_dir() / "belcade", {"--json"}, build.server_dir()}},
            {"ostrum --json", {build.client_dir() / "ostrum", {"--json"}, build.client_dir()}},
            {},
            [](const ExchangeOutcome& run) {
                return run.server.status == 0 && run.client.status == 0 && run.server.err.empty() &&
                       run.client.err.empty() && contains(run.server.out, "\"text\":\"Hello World!\"") &&
                       contains(run.client.out, "\"text\":\"I hear you.\"");
            }};
}

// Both commands keep their defaults; the client trusts only our CA and checks the IP, as ostrum does.
Pair openssl_pair(const support::RunLayout& build) {
    // The script makes the driver play the user. The client sends the message at its start; once
    // the server prints it, the driver feeds the reply to the server and closes that input; once
    // the client prints the reply, its input closes too. Nothing stops the server with a signal,
    // so it has to end on its own before the timeout.
    return {
        "openssl s_server/s_client",
        {"openssl s_server", support::command_line(support::openssl_s_server(kOpenssl.string(), kServerCredentialPath),
                                                   build.server_dir())},
        {"openssl s_client",
         support::command_line(support::openssl_s_client(kOpenssl.string(), kTrustAnchorPath), build.client_dir())},
        {support::kMessage, support::kReply, support::kMessage, support::kReply, false},
        [](const ExchangeOutcome& run) {
            // Standard output must equal the text exactly, so one extra line from either command
            // fails the run. Standard error is not looked at.
            return run.server.status == 0 && run.client.status == 0 && run.server.out == support::kMessage &&
                   run.client.out == support::kReply;
        }};
}

// gnutls-cli sends whole lines, so the message and its echo carry a line end.
Pair gnutls_pair(const support::RunLayout& build) {
    // The server echoes by itself, so the script has no trigger and no reply for it. The client's
    // input stays open until the echo shows up on a line of its own, hence the line end before the
    // text. The last value has run_exchange send SIGTERM once the client is gone and the server is
    // back to waiting.
    return {"gnutls-serv/gnutls-cli",
            {"gnutls-serv", support::command_line(support::gnutls_serv(kGnutlsServer.string(), kServerCredentialPath),
                                                  build.server_dir())},
            {"gnutls-cli",
             support::command_line(support::gnutls_cli(kGnutlsClient.string(), kTrustAnchorPath), build.client_dir())},
            {"Hello World!\n", "\nHello World!\n", "", "", true},
            [](const ExchangeOutcome& run) {
                // The server serves until it is told to stop, so an end by the signal counts as a
                // good one. The status line is required as well, so an echo alone does not pass:
                // the client must also have accepted the certificate.
                return bench::stopped_by_terminate(run.server) && run.client.status == 0 &&
                       contains(run.client.out, "- Status: The certificate is trusted.") &&
                       contains(run.client.out, "\nHello World!\n");
            }};
}

// The exit status is looked at first, then the signal; an outcome with neither belongs to a
// program whose end has not been collected.
std::string how_it_ended(const support::Outcome& outcome) {
    if (outcome.status >= 0) return "exit status " + std::to_string(outcome.status);
    if (outcome.signal != 0) return std::string("signal ") + strsignal(outcome.signal);
    return "still running";
}

// Ends the whole benchmark: a median over rounds in which some exchange went wrong would compare
// unlike things. Both programs' full output is printed, since did_exchange gives only a yes or no.
[[noreturn]] void fail_run(const Pair& pair, const ExchangeOutcome& run) {
    // An empty failure means that both programs ended in time but did_exchange refused what they
    // printed or how they ended.
    std::cerr << "exchange_bench: the " << pair.name << " exchange "
              << (run.failure.empty() ? "did not go as expected" : run.failure) << "\n";
    const auto show = [](const Side& side, const support::Outcome& outcome) {
        std::cerr << "== " << side.label << ": " << how_it_ended(outcome) << "\n== standard output:\n"
                  << outcome.out << "\n== standard error:\n"
                  << outcome.err << "\n";
    };
    show(pair.server, run.server);
    // When the server never listened, no client ran and its outcome holds nothing to show.
    if (run.client_started) show(pair.client, run.client);
    std::exit(1);
}

// The sides come apart from the pair so that print_instructions can pass them wrapped in callgrind
// and still use the pair's script and check. It returns only for a good run; callers need no test
// of their own.
ExchangeOutcome run_checked(const Pair& pair, const Side& server, const Side& client,
                            std::chrono::milliseconds timeout) {
    ExchangeOutcome run = bench::run_exchange(server, client, pair.script, timeout);
    if (!run.failure.empty() || !pair.did_exchange(run)) fail_run(pair, run);
    return run;
}

// Takes a copy, because sorting would break the order of rounds that the vectors of a Samples
// share. It needs at least one value, which main ensures by refusing fewer than one round. For 1,
// 2, 3, 4 the middle is index 2 and the result (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<Samples> measure(const std::vector<Pair>& pairs, int rounds) {
    // One untimed round first, so that every pair starts with its files in the page cache.
    for (const Pair& pair : pairs) run_checked(pair, pair.server, pair.client, kExchangeTimeout);

    std::vector<Samples> samples(pairs.size());
    for (int round = 0; round < rounds; ++round) {
        // Each round starts with the next pair, so that no pair always follows the same one.
        for (std::size_t turn = 0; turn < pairs.size(); ++turn) {
            // With four pairs, round 0 runs indexes 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0; round
            // 4 starts at 0 again.
            const std::size_t index = (static_cast<std::size_t>(round) + turn) % pairs.size();
            const Pair& pair = pairs[index];
            const ExchangeOutcome run = run_checked(pair, pair.server, pair.client, kExchangeTimeout);
            // Filed under the pair's index and not the turn, so that samples[i] belongs to
            // pairs[i] when the figures are printed.
            Samples& s = samples[index];
            // Both processes are added up within a round, before the median is taken. The printed
            // CPU total can therefore differ a little from the sum of the two medians beside it.
            s.cpu_ms.push_back(bench::cpu_ms(run.server) + bench::cpu_ms(run.client));
            s.server_cpu_ms.push_back(bench::cpu_ms(run.server));
            s.client_cpu_ms.push_back(bench::cpu_ms(run.client));
            s.wall_ms.push_back(run.wall_ms);
            s.server_rss_kib.push_back(static_cast<double>(bench::peak_rss_kib(run.server)));
            s.client_rss_kib.push_back(static_cast<double>(bench::peak_rss_kib(run.client)));
        }
    }
    return samples;
}

void print_timings(const std::vector<Pair>& pairs, const std::vector<Samples>& samples, int rounds) {
    // Starts at the length of the heading "pair", so the column fits its heading even if every
    // name is shorter.
    int width = 4;
    for (const Pair& pair : pairs) width = std::max(width, static_cast<int>(pair.name.size()));
    std::printf(
        "Exchange benchmark: %d rounds, the pairs taking turns; each figure is the median of the rounds.\n"
        "CPU is user + system time of both processes, as the kernel accounted it to each.\n\n",
        rounds);
    std::printf("%-*s %8s %11s %11s %8s %16s %16s\n", width, "pair", "CPU ms", "server CPU", "client CPU", "wall ms",
                "server peak RSS", "client peak RSS");
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Samples& s = samples[i];
        // The memory columns print 12 digits, a blank and "KiB", which makes the 16 characters
        // that their headings are set to.
        std::printf("%-*s %8.2f %11.2f %11.2f %8.2f %12.0f KiB %12.0f KiB\n", width, pairs[i].name.c_str(),
                    median(s.cpu_ms), median(s.server_cpu_ms), median(s.client_cpu_ms), median(s.wall_ms),
                    median(s.server_rss_kib), median(s.client_rss_kib));
    }
    std::printf("\n");
    // The first pair is the yardstick for all the others, so main must put our own build first.
    // Each ratio is ours over the peer's: 6 ms against 12 ms prints 0.50x, and below 1 means that
    // ours costs less.
    const Samples& ours = samples.front();
    const double our_memory = median(ours.server_rss_kib) + median(ours.client_rss_kib);
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        const Samples& peer = samples[i];
        const double peer_memory = median(peer.server_rss_kib) + median(peer.client_rss_kib);
        std::printf("%s to %s: CPU %.2fx, wall %.2fx, peak RSS %.2fx\n", pairs.front().name.c_str(),
                    pairs[i].name.c_str(), median(ours.cpu_ms) / median(peer.cpu_ms),
                    median(ours.wall_ms) / median(peer.wall_ms), our_memory / peer_memory);
    }
}

// The group each pair agrees on, read from its ServerHello in one more exchange, and the configuration file that the
// pair's library reads: the figures depend on both, and the machine's openssl.cnf can change the group.
void print_groups(const std::vector<Pair>& pairs) {
    // The library hands over an allocated string that must go back through OPENSSL_free, which
    // also accepts null.
    char* file = CONF_get1_default_config_file();
    std::printf("\nKey exchange group of each pair (its ServerHello), with the OpenSSL configuration %s:\n",
                file != nullptr ? file : "(none)");
    OPENSSL_free(file);
    int width = 4;
    for (const Pair& pair : pairs) width = std::max(width, static_cast<int>(pair.name.size()));
    for (const Pair& pair : pairs) {
        // The recorder lives for one exchange, so the ServerHello it finds is this pair's. A
        // runtime_error here costs only this row, while a failed exchange still ends the
        // benchmark, because fail_run exits and does not throw.
        try {
            const support::LoopbackRecorder wire;
            run_checked(pair, pair.server, pair.client, kExchangeTimeout);
            std::printf("%-*s %s\n", width, pair.name.c_str(),
                        support::group_name(support::server_hello_group(wire.sent_by_exchange_port())).c_str());
        } catch (const std::runtime_error& no_recorder) {
            std::printf("%-*s not read: %s\n", width, pair.name.c_str(), no_recorder.what());
        }
    }
}

// The label stays that of the program itself, for the table and for failure reports. The -q option
// matters: without it valgrind writes its banner to standard error, which our own pairs' checks
// require to be empty.
Side under_callgrind(const Side& side, const fs::path& profile) {
    return Side{side.label, support::run_by(side.command, kValgrind,
                                            {"--tool=callgrind", "-q", "--callgrind-out-file=" + profile.string()})};
}

fs::path profile_dir() {
    try {
        return support::make_temp_dir("exchange-bench");
    } catch (const std::runtime_error& failed) {
        std::cerr << "exchange_bench: " << failed.what() << "\n";
        std::exit(1);
    }
}

void print_instructions(const std::vector<Pair>& pairs) {
    const fs::path profiles = profile_dir();
    int width = 7;
    for (const Pair& pair : pairs) {
        for (const Side* side : {&pair.server, &pair.client}) {
            width = std::max(width, static_cast<int>(side->label.size()));
        }
    }
    std::printf("\nInstructions per program (callgrind, one exchange), each part's share of the program's total:\n\n");
    std::printf("%-*s %14s %8s %12s %14s %9s %7s\n", width, "program", "instructions", "loader", "TLS library",
                "C/C++ runtime", "own code", "other");
    for (const Pair& pair : pairs) {
        // Each pair reuses the same two file names, so its profiles must be read before the next
        // pair runs.
        const fs::path server_profile = profiles / "server.out";
        const fs::path client_profile = profiles / "client.out";
        run_checked(pair, under_callgrind(pair.server, server_profile), under_callgrind(pair.client, client_profile),
                    kProfiledExchangeTimeout);
        // Both programs have ended when run_checked returns, and callgrind has written its
        // profiles by then. The program passed on is the unwrapped side's, not valgrind, so that
        // its own code can be told from the libraries.
        for (const auto& [side, profile] :
             {std::pair{&pair.server, server_profile}, std::pair{&pair.client, client_profile}}) {
            const bench::InstructionShares shares = bench::read_callgrind_profile(profile, side->command.program);
            const auto total = static_cast<double>(shares.total());
            // The total is the sum of the same five parts, so a row's shares add up to 100 apart
            // from rounding.
            const auto percent = [total](std::uint64_t part) { return 100.0 * static_cast<double>(part) / total; };
            std::printf("%-*s %14llu %7.2f%% %11.2f%% %13.2f%% %8.2f%% %6.2f%%\n", width, side->label.c_str(),
                        static_cast<unsigned long long>(shares.total()), percent(shares.loader), percent(shares.tls),
                        percent(shares.runtime), percent(shares.own), percent(shares.other));
        }
    }
    fs::remove_all(profiles);
}

// Asked for, the usage goes to standard output and the benchmark ends with 0; after a wrong command line, to standard
// error with 2.
[[noreturn]] void usage(std::ostream& out, int status) {
    out << "usage: exchange_bench BUILD_DIR [ROUNDS] [--no-callgrind] [--compare=OTHER_BUILD_DIR]...\n"
           "       exchange_bench --help\n"
           "  BUILD_DIR holds server/belcade, client/ostrum and certs/ as a build tree does; each\n"
           "  OTHER_BUILD_DIR holds another build of the pair, measured in the same rounds.\n"
           "  Each exchange runs in a network namespace of its own; only where none can be made does\n"
           "  it use the machine's loopback, where port "
        << kPort << " must then be free. ROUNDS defaults to " << kDefaultRounds << ".\n";
    std::exit(status);
}

support::RunLayout build_tree(const std::string& argument) {
    // A trailing slash survives normalizing and leaves the path without a file name: "/src/build/"
    // becomes "/src/build" in the next step. main needs that last name to label a compared build.
    support::RunLayout tree{fs::absolute(argument).lexically_normal()};
    if (!tree.root.has_filename()) tree.root = tree.root.parent_path();
    // Checked for each tree before anything runs, so an unbuilt tree is reported by the file it
    // lacks and not as a failed exchange.
    for (const fs::path& needed : {tree.server_dir() / "belcade", tree.client_dir() / "ostrum", tree.certs() / "ca.pem",
                                   tree.certs() / "server.pem"}) {
        if (!fs::exists(needed)) {
            std::cerr << "exchange_bench: " << needed.string() << " is missing; build the project first\n";
            std::exit(1);
        }
    }
    return tree;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::vector<support::RunLayout> compared;
    bool callgrind = true;
    const std::string compare_option = "--compare=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Arguments are handled from left to right, so help wins over mistakes that come after it
        // but not over those before it.
        if (argument == "--help" || argument == "-h") {
            usage(std::cout, 0);
        } else if (argument == "--no-callgrind") {
            callgrind = false;
        } else if (argument.compare(0, compare_option.size(), compare_option) == 0) {
            compared.push_back(build_tree(argument.substr(compare_option.size())));
        } else if (argument.empty() || argument[0] == '-') {
            // An unknown option or an empty argument ends here, and so does a negative ROUNDS such
            // as -5, since it starts with a dash.
            usage(std::cerr, 2);
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.empty() || positional.size() > 2) usage(std::cerr, 2);
    const support::RunLayout build = build_tree(positional[0]);
    int rounds = kDefaultRounds;
    if (positional.size() == 2) {
        char* end = nullptr;
        // The end pointer must reach the end of the text, so "12x" is refused. A number too large
        // for long comes back as the largest long and fails the range test, which also keeps the
        // cast to int exact.
        const long given = std::strtol(positional[1].c_str(), &end, 10);
        if (*end != '\0' || given < 1 || given > 100000) usage(std::cerr, 2);
        rounds = static_cast<int>(given);
    }

    const fs::path lock = support::shared_loopback_lock_of(build.root);
    try {
        // Comes before the port check and the first exchange, because it settles which loopback
        // they all use.
        support::claim_network(support::Network::own_namespace, lock, [&lock](const std::string& reason) {
            std::cerr << "exchange_bench: no network namespace of its own (" << reason
                      << "); it runs on the machine's loopback, taking turns on " << lock.string() << "\n";
        });
    } catch (const std::runtime_error& no_turn) {
        std::cerr << "exchange_bench: no turn on the machine's loopback: " << no_turn.what() << "\n";
        return 1;
    }
    // run_exchange takes any listener on the port as the sign that its server is ready, so a
    // foreign one would start the client too early.
    if (bench::exchange_port_listening()) {
        std::cerr << "exchange_bench: something already listens on port " << kPort << " of the machine's loopback\n";
        return 1;
    }
    // A program that ends before reading what the driver sends it must not end the driver.
    std::signal(SIGPIPE, SIG_IGN);

    // Our own build goes first because print_timings measures the others against the front of the
    // list.
    std::vector<Pair> pairs{our_pair(build)};
    for (const support::RunLayout& other : compared) {
        pairs.push_back(our_pair(other, " " + other.root.filename().string()));
    }
    pairs.push_back(our_json_pair(build));
    if (!kOpenssl.empty()) {
        pairs.push_back(openssl_pair(build));
    } else {
        std::printf("openssl not found: its pair is left out\n");
    }
    if (!kGnutlsServer.empty() && !kGnutlsClient.empty()) {
        pairs.push_back(gnutls_pair(build));
    } else {
        std::printf("gnutls-serv or gnutls-cli not found (Debian's gnutls-bin): their pair is left out\n");
    }

    // The rounds all run before the table's first line is printed, as measure is an argument of
    // the call.
    print_timings(pairs, measure(pairs, rounds), rounds);
    print_groups(pairs);
    if (!callgrind) return 0;
    if (!kValgrind.empty()) {
        // Puts the finished tables out before the slow profiled runs, also when standard output is
        // a buffered file or pipe.
        std::fflush(stdout);
        print_instructions(pairs);
    } else {
        std::printf("\nvalgrind not found: no instruction counts\n");
    }
    return 0;
}
