// The cluster kit (deploy/cluster/cluster.sh) under load: three database nodes, two service
// replicas behind the load balancer, two store servers over one folder. A node and a replica
// are lost and come back while users work; nothing acknowledged may be lost or done twice.
#include "tests/cluster/cluster_load.h"
#include "tests/support/test_environment.h"

#include "core/seed_file_store.h"
#include "core/service_client.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace farrowlind::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned loadUsers = 6;
constexpr auto measureTime = 12s;

// Runs a shell command and returns its output; the status goes to *status.
std::string output(const std::string& command, int* status = nullptr)
{
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, n);
    const int result = ::pclose(pipe);
    if (status)
        *status = result;
    return text;
}

// A word for the shell, whatever the text holds.
std::string quoted(const std::string& text)
{
    std::string word = "'";
    for (const char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// The whole set in a folder of its own, brought down and cleared when the test ends; or, for a
// developer's quicker rounds, the one already started in FARROWLIND_CLUSTER_DIR, left running.
class Cluster {
public:
    Cluster()
    {
        ::setenv("FARROWLIND_SERVER_PROGRAM", FARROWLIND_SERVER_PROGRAM, 1);
        if (const char* given = std::getenv("FARROWLIND_CLUSTER_DIR"); given && *given)
            givenDir_ = given;
        started_ = run("start");
    }
    ~Cluster()
    {
        if (!givenDir_.empty())
            return;
        run("stop");
        std::system(("bash " + quoted(std::string(FARROWLIND_SOURCE_DIR) + "/scripts/ftp_server.sh") + " clean "
                     + quoted(dir()) + " >/dev/null 2>&1")
                        .c_str());
    }

    bool started() const { return started_; }
    std::string dir() const { return givenDir_.empty() ? folder_.path().string() : givenDir_; }

    // One action of the operator's script, e.g. "kill-node 1"; its messages go to the log.
    bool run(const std::string& action)
    {
        const std::string command = "bash " + quoted(std::string(FARROWLIND_SOURCE_DIR) + "/deploy/cluster/cluster.sh")
                                    + " " + action.substr(0, action.find(' ')) + " " + quoted(dir())
                                    + (action.find(' ') == std::string::npos ? "" : action.substr(action.find(' ')))
                                    + " >>" + quoted(dir() + "/cluster.log") + " 2>&1";
        return std::system(command.c_str()) == 0;
    }

    std::string nodeQuery(int node, const std::string& sql) const
    {
        return output("mariadb --defaults-file=" + quoted(dir() + "/node-" + std::to_string(node) + "/my.cnf")
                      + " -N -B -e " + quoted(sql) + " 2>&1");
    }

    // Every node in the cluster, synced, and at the same point of its history.
    bool settled() const
    {
        std::string last;
        for (int node = 1; node <= 3; ++node) {
            const std::string state = nodeQuery(node, "SHOW STATUS WHERE Variable_name IN "
                                                      "('wsrep_local_state_comment','wsrep_cluster_size','wsrep_last_committed')");
            if (state.find("Synced") == std::string::npos || state.find("wsrep_cluster_size\t3") == std::string::npos)
                return false;
            const std::size_t at = state.find("wsrep_last_committed\t");
            const std::string committed = state.substr(at, state.find('\n', at) - at);
            if (node > 1 && committed != last)
                return false;
            last = committed;
        }
        return true;
    }

    ServiceSettings settings(const std::string& url = {}) const
    {
        ServiceSettings service;
        service.url = url.empty() ? "https://127.0.0.1:" + portOf("balancer") : url;
        service.tls.mode = TlsMode::Required;
        service.tls.caFile = dir() + "/tls/ca.pem";
        return service;
    }
    std::string replicaUrl(int replica) const { return "https://127.0.0.1:" + portOf("replica-" + std::to_string(replica)); }

    // Replies of 503 the replicas gave: requests caught in flight.
    std::size_t unavailableReplies() const
    {
        const std::string count = output("cat " + quoted(dir()) + "/replica-*/service.log | grep -c 'status=503'");
        return std::strtoul(count.c_str(), nullptr, 10);
    }

private:
    std::string portOf(const std::string& part) const
    {
        std::ifstream file(dir() + "/" + part + "/port");
        std::string port;
        std::getline(file, port);
        return port;
    }

    ScratchFolder folder_;
    std::string givenDir_;
    bool started_ = false;
};

// One catalogue row as a node holds it.
struct StoredSeed {
    std::string title;
    std::uint64_t downloads = 0;
    unsigned copies = 0;
};

std::map<std::string, StoredSeed> seedsOn(const Cluster& cluster, int node, const std::string& prefix)
{
    std::map<std::string, StoredSeed> seeds;
    std::istringstream lines(cluster.nodeQuery(
        node, "SELECT file_lj, title, donlowd FROM dunmerecat.sql_new WHERE username LIKE '" + prefix + "%' ORDER BY ID"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, title, count;
        std::getline(fields, name, '\t');
        std::getline(fields, title, '\t');
        std::getline(fields, count, '\t');
        StoredSeed& seed = seeds[name];
        seed.title = title;
        seed.downloads = std::strtoull(count.c_str(), nullptr, 10);
        ++seed.copies;
    }
    return seeds;
}

double opsPerSecond(ClusterLoad& load, std::chrono::seconds span)
{
    const std::uint64_t before = load.totals().done;
    std::this_thread::sleep_for(span);
    return static_cast<double>(load.totals().done - before) / static_cast<double>(span.count());
}

void waitUntil(const std::function<bool()>& ready, std::chrono::seconds bound)
{
    const auto end = Clock::now() + bound;
    while (!ready() && Clock::now() < end)
        std::this_thread::sleep_for(500ms);
}

std::string uniquePrefix()
{
    return "cl" + std::to_string(randombytes_uniform(900000) + 100000) + "u";
}

TEST(ClusterFailover, NothingAcknowledgedIsLostOrDoneTwiceWhileANodeAndAReplicaAreLost)
{
    ASSERT_GE(sodium_init(), 0);
    Cluster cluster;
    ASSERT_TRUE(cluster.started()) << output("tail -n 40 " + quoted(cluster.dir() + "/cluster.log"));
    ScratchFolder files;

    // Two store servers over one folder: a seed published through replica 1 (store 1) is
    // downloaded through replica 2 (store 2).
    {
        const std::string account = uniquePrefix() + "s";
        ServiceClient first(cluster.settings(cluster.replicaUrl(1)));
        ServiceClient second(cluster.settings(cluster.replicaUrl(2)));
        ASSERT_TRUE(first.registerAccount(account, "store-pass", "12345", "1234567890"));
        ASSERT_EQ(first.logIn(account, "store-pass"), LoginResult::LoggedIn);
        ASSERT_EQ(second.logIn(account, "store-pass"), LoginResult::LoggedIn);
        const std::string name = account + ".torrent";
        // The service takes only seeds: a small one whose bytes name it.
        const std::string body = "d4:infod6:lengthi1024e4:name" + std::to_string(name.size()) + ":" + name
                                 + "12:piece lengthi16384e6:pieces20:01234567890123456789ee";
        std::ofstream(files / "shared.torrent", std::ios::binary) << body;
        const SeedDraft draft{name, name, "one shared store", 0};
        ASSERT_EQ(first.uploadSeed(LocalSeedFile((files / "shared.torrent").string()), draft, {}), TransferOutcome::Done);
        const std::string id = cluster.nodeQuery(1, "SELECT ID FROM dunmerecat.sql_new WHERE file_lj = '" + name + "'");
        ASSERT_FALSE(id.empty());
        const std::string got = (files / "shared.download").string();
        ASSERT_EQ(second.downloadSeed(id.substr(0, id.find('\n')), {}, got, {}), TransferOutcome::Done)
            << "status " << second.lastStatus();
        std::ifstream in(got, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
    }

    const std::string prefix = uniquePrefix();
    ClusterLoad load(cluster.settings(), loadUsers, prefix, files.path().string());
    std::string why;
    ASSERT_TRUE(load.prepare(why)) << why;
    load.start();

    // Throughput with two replicas, then with one, once every user has logged in.
    std::this_thread::sleep_for(4s);
    const double twoReplicas = opsPerSecond(load, measureTime);
    ASSERT_TRUE(cluster.run("kill-replica 2"));
    std::this_thread::sleep_for(3s);   // the balancer's health checks take it out
    const double oneReplica = opsPerSecond(load, measureTime);
    ASSERT_TRUE(cluster.run("start-replica 2"));
    std::this_thread::sleep_for(3s);
    const std::size_t unavailableBefore = cluster.unavailableReplies();

    // The failures: replica 1's first node, then replica 2 itself; then both come back.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(cluster.run("kill-node 1"));
    std::this_thread::sleep_for(8s);
    ASSERT_TRUE(cluster.run("kill-replica 2"));
    std::this_thread::sleep_for(8s);
    ASSERT_TRUE(cluster.run("start-node 1")) << output("tail -n 40 " + quoted(cluster.dir() + "/cluster.log"));
    ASSERT_TRUE(cluster.run("start-replica 2"));
    std::this_thread::sleep_for(6s);
    const auto stopping = Clock::now();
    load.stop();
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopping).count();

    waitUntil([&] { return cluster.settled(); }, 120s);
    ASSERT_TRUE(cluster.settled()) << cluster.nodeQuery(1, "SHOW STATUS LIKE 'wsrep_%state_comment'");

    // What the users were told went through, against what every node holds.
    const ClusterLoad::Totals totals = load.totals();
    const std::set<std::string> published = load.published();
    const std::map<std::string, std::uint64_t> downloads = load.downloads();
    std::uint64_t lost = 0;
    bool countsExact = true;
    const auto reference = seedsOn(cluster, 1, prefix);
    for (int node = 1; node <= 3; ++node) {
        const auto seeds = seedsOn(cluster, node, prefix);
        EXPECT_EQ(seeds.size(), reference.size()) << "node " << node;
        for (const std::string& name : published)
            if (!seeds.contains(name)) {
                ++lost;
                ADD_FAILURE() << name << " was acknowledged but is missing on node " << node;
            }
        for (const auto& [name, seed] : seeds) {
            const auto counted = downloads.find(seed.title);
            const std::uint64_t expected = counted == downloads.end() ? 0 : counted->second;
            if (seed.copies != 1 || seed.downloads != expected) {
                countsExact = false;
                ADD_FAILURE() << name << " on node " << node << ": " << seed.copies << " rows, count "
                              << seed.downloads << ", downloads acknowledged " << expected;
            }
        }
    }
    // A publish that failed for good may or may not have gone through; none is expected.
    EXPECT_LE(reference.size(), published.size() + totals.failed);

    std::printf("summary users=%u ops=%llu errors_unretried=%llu lost=%llu counts_exact=%d "
                "published=%zu downloads=%llu retryable_replies=%zu slowest_op_s=%.1f stop_s=%.1f "
                "ops_per_s_one_replica=%.1f ops_per_s_two_replicas=%.1f\n",
                loadUsers, static_cast<unsigned long long>(totals.done),
                static_cast<unsigned long long>(totals.failed), static_cast<unsigned long long>(lost),
                countsExact ? 1 : 0, published.size(),
                static_cast<unsigned long long>([&] {
                    std::uint64_t all = 0;
                    for (const auto& [title, count] : downloads)
                        all += count;
                    return all;
                }()),
                cluster.unavailableReplies() - unavailableBefore, totals.slowestSeconds, stopSeconds, oneReplica,
                twoReplicas);
    std::fflush(stdout);

    EXPECT_EQ(totals.failed, 0u) << [&] {
        std::string all;
        for (const std::string& failure : load.failures())
            all += failure + "\n";
        return all;
    }();
    EXPECT_EQ(lost, 0u);
    EXPECT_TRUE(countsExact);
    EXPECT_GT(totals.done, 0u);
    // Nothing hangs: every step ends within the client's own bounds.
    EXPECT_LT(totals.slowestSeconds, 60.0);
}

} // namespace
} // namespace farrowlind::testing
