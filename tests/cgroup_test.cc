// The CPU quotas of this process's cgroups: the rule over the system's
// texts and fake quota files (CgroupQuotaCores), for the layouts Linux
// systems and containers have; and CoresAvailable() in a child process
// moved into a group of this machine with a quota of 2 CPUs, which takes
// root and a writable cgroup file system with the cpu controller (skipped,
// and says why, without them).
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cgroup_linux.h"
#include "platform/threads.h"

namespace {

using Files = std::map<std::string, std::string>;

// The reader of CgroupQuotaCores over the fake files in context.
bool ReadFake(const std::string& path, std::string* text, void* context) {
  const Files& files = *static_cast<const Files*>(context);
  auto found = files.find(path);
  if (found == files.end()) return false;
  *text = found->second;
  return true;
}

// Mounts as Linux makes them (the first fields: mount ID, parent,
// device).
const char kUnified[] =
    "25 30 0:23 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
    "30 25 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";
// A tmpfs at /sys/fs/cgroup with a v1 hierarchy for each controller and
// the v2 one at unified (this project's build machines).
const char kHybrid[] =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "38 36 0:34 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "45 36 0:41 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const char kHybridGroups[] =
    "9:name=systemd:/\n4:memory:/\n2:cpuacct:/\n1:cpu:/batch/job\n0::/batch/job\n";
// Inside a container of a v1 host: the combined hierarchy shows the
// container's own group as its root.
const char kDocker[] =
    "620 600 0:60 / / rw,relatime master:1 - overlay overlay rw,lowerdir=/l,upperdir=/u\n"
    "631 630 0:29 /docker/4f1e /sys/fs/cgroup/cpu,cpuacct ro,nosuid,nodev,noexec,relatime "
    "master:12 - cgroup cgroup rw,cpu,cpuacct\n";
const char kDockerGroups[] = "5:memory:/docker/4f1e\n4:cpu,cpuacct:/docker/4f1e\n0::/\n";

struct QuotaCase {
  const char* name;
  std::string mountinfo;
  std::string cgroups;
  Files files;
  int cores;  // what CgroupQuotaCores gives
};

const std::string kDeep = [] {
  std::string path;
  for (int i = 0; i < 200; i++) path += "/d";
  return path;
}();

const QuotaCase kCases[] = {
    {"v2 quota of an ancestor, the group's own none",
     kUnified,
     "0::/system.slice/run.service\n",
     {{"/sys/fs/cgroup/system.slice/run.service/cpu.max", "max 100000\n"},
      {"/sys/fs/cgroup/system.slice/cpu.max", "300000 100000\n"}},
     3},
    {"v2 quota of the group under one of an ancestor",
     kUnified,
     "0::/a/b\n",
     {{"/sys/fs/cgroup/a/b/cpu.max", "200000 100000\n"},
      {"/sys/fs/cgroup/a/cpu.max", "800000 100000\n"}},
     2},
    {"v2 max everywhere",
     kUnified,
     "0::/a\n",
     {{"/sys/fs/cgroup/a/cpu.max", "max 100000\n"}, {"/sys/fs/cgroup/cpu.max", "max 100000\n"}},
     0},
    {"v2 half a CPU is one core",
     kUnified,
     "0::/a\n",
     {{"/sys/fs/cgroup/a/cpu.max", "50000 100000\n"}},
     1},
    {"hybrid: the v1 cpu controller's quota",
     kHybrid,
     kHybridGroups,
     {{"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_quota_us", "200000\n"},
      {"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_period_us", "100000\n"},
      {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
      {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
     2},
    {"hybrid: a v1 quota on an ancestor",
     kHybrid,
     kHybridGroups,
     {{"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_quota_us", "-1\n"},
      {"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_period_us", "100000\n"},
      {"/sys/fs/cgroup/cpu/batch/cpu.cfs_quota_us", "400000\n"},
      {"/sys/fs/cgroup/cpu/batch/cpu.cfs_period_us", "100000\n"}},
     4},
    {"v1 quota -1 is none",
     kHybrid,
     kHybridGroups,
     {{"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_quota_us", "-1\n"},
      {"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_period_us", "100000\n"}},
     0},
    {"docker: the group is the mount's root, 1.5 CPUs",
     kDocker,
     kDockerGroups,
     {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "150000\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
      // The group's path joined to the mount point is not a group of it.
      {"/sys/fs/cgroup/cpu,cpuacct/docker/4f1e/cpu.cfs_quota_us", "100000\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/docker/4f1e/cpu.cfs_period_us", "100000\n"}},
     2},
    {"docker: a group below the mount's root",
     kDocker,
     "4:cpu,cpuacct:/docker/4f1e/worker\n",
     {{"/sys/fs/cgroup/cpu,cpuacct/worker/cpu.cfs_quota_us", "300000\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/worker/cpu.cfs_period_us", "100000\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
     3},
    {"a group not below the mount's root: the mount point's quota",
     kDocker,
     "4:cpu,cpuacct:/other\n",
     {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "700000\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/other/cpu.cfs_quota_us", "100000\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/other/cpu.cfs_period_us", "100000\n"}},
     7},
    {"v1 and v2 both set: the v2 one smaller",
     kHybrid,
     kHybridGroups,
     {{"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_quota_us", "300000\n"},
      {"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_period_us", "100000\n"},
      {"/sys/fs/cgroup/unified/batch/cpu.max", "200000 100000\n"}},
     2},
    {"v1 and v2 both set: the v1 one smaller",
     kHybrid,
     kHybridGroups,
     {{"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_quota_us", "100000\n"},
      {"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_period_us", "100000\n"},
      {"/sys/fs/cgroup/unified/batch/job/cpu.max", "500000 100000\n"}},
     1},
    {"escaped mount point and root",
     "37 36 0:33 /a\\040b /mnt/my\\040cpu\\011set\\134x rw - cgroup cg rw,cpu\n",
     "1:cpu:/a b/c\n",
     {{"/mnt/my cpu\tset\\x/c/cpu.cfs_quota_us", "500000\n"},
      {"/mnt/my cpu\tset\\x/c/cpu.cfs_period_us", "100000\n"}},
     5},
    {"cgroup2 mounted elsewhere, its root the group",
     "99 98 0:40 /kubepods/pod1 /run/cg rw - cgroup2 cgroup2 rw\n",
     "0::/kubepods/pod1\n",
     {{"/run/cg/cpu.max", "250000 100000\n"},
      {"/sys/fs/cgroup/kubepods/pod1/cpu.max", "100000 100000\n"}},
     3},
    {"a cpuacct-only hierarchy is no cpu controller",
     "38 36 0:34 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n"
     "39 36 0:35 / /sys/fs/cgroup/cpux rw - cgroup cgroup rw,cpux,cpuacct\n",
     "2:cpuacct:/\n1:cpu:/\n",
     {{"/sys/fs/cgroup/cpuacct/cpu.cfs_quota_us", "100000\n"},
      {"/sys/fs/cgroup/cpuacct/cpu.cfs_period_us", "100000\n"},
      {"/sys/fs/cgroup/cpux/cpu.cfs_quota_us", "100000\n"},
      {"/sys/fs/cgroup/cpux/cpu.cfs_period_us", "100000\n"}},
     0},
    {"the cpu hierarchy's group given only for cpuacct",
     kHybrid,
     "2:cpuacct:/batch/job\n",
     {{"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_quota_us", "100000\n"},
      {"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_period_us", "100000\n"}},
     0},
    {"no cgroup file system mounted",
     "25 30 0:23 / /sys rw - sysfs sysfs rw\n",
     "0::/a\n",
     {{"/sys/fs/cgroup/a/cpu.max", "100000 100000\n"}},
     0},
    {"empty texts", "", "", {{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}}, 0},
    {"a mountinfo line cut short",
     "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2\n",
     "0::/a\n",
     {{"/sys/fs/cgroup/a/cpu.max", "100000 100000\n"}},
     0},
    {"a mountinfo line without its separator",
     "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:9 cgroup2 cgroup2 rw\n",
     "0::/a\n",
     {{"/sys/fs/cgroup/a/cpu.max", "100000 100000\n"}},
     0},
    {"the last mountinfo line without its newline",
     "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw",
     "0::/a\n",
     {{"/sys/fs/cgroup/a/cpu.max", "100000 100000\n"}},
     0},
    {"a bad escape in the mount point",
     "30 25 0:26 / /sys/fs/cg\\09 rw - cgroup2 cgroup2 rw\n",
     "0::/\n",
     {{"/sys/fs/cg\\09/cpu.max", "100000 100000\n"}, {"/sys/fs/cg\t/cpu.max", "100000 100000\n"}},
     0},
    {"an escape cut off at the end of the mount point",
     "30 25 0:26 / /sys/fs/cg\\04 rw - cgroup2 cgroup2 rw\n",
     "0::/\n",
     {{"/sys/fs/cg\\04/cpu.max", "100000 100000\n"}},
     0},
    {"a /proc/self/cgroup line cut short",
     kUnified,
     "0:",
     {{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
     0},
    {"a group's path out of the mount",
     kUnified,
     "0::/../../etc\n",
     {{"/sys/fs/cgroup/../../etc/cpu.max", "100000 100000\n"},
      {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
     0},
    {"a group's path not absolute",
     kUnified,
     "0::a\n",
     {{"/sys/fs/cgroupa/cpu.max", "100000 100000\n"},
      {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
     0},
    {"a group deeper than any system's",
     kUnified,
     "0::" + kDeep + "\n",
     {{"/sys/fs/cgroup" + kDeep + "/cpu.max", "100000 100000\n"}},
     0},
    {"v2 garbage: words, signs, a third field, no period, period 0, quota 0",
     kUnified,
     "0::/a/b/c/d/e/f\n",
     {{"/sys/fs/cgroup/a/b/c/d/e/f/cpu.max", "abc 100000\n"},
      {"/sys/fs/cgroup/a/b/c/d/e/cpu.max", "-100000 100000\n"},
      {"/sys/fs/cgroup/a/b/c/d/cpu.max", "100000 100000 1\n"},
      {"/sys/fs/cgroup/a/b/c/cpu.max", "100000\n"},
      {"/sys/fs/cgroup/a/b/cpu.max", "100000 0\n"},
      {"/sys/fs/cgroup/a/cpu.max", "0 100000\n"},
      {"/sys/fs/cgroup/cpu.max", "100000 100000\n\n"}},
     0},
    {"v1 garbage: a negative quota other than -1, a period 0",
     kHybrid,
     kHybridGroups,
     {{"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_quota_us", "-2\n"},
      {"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_period_us", "100000\n"},
      {"/sys/fs/cgroup/cpu/batch/cpu.cfs_quota_us", "100000\n"},
      {"/sys/fs/cgroup/cpu/batch/cpu.cfs_period_us", "0\n"}},
     0},
    {"a number past 64 bits",
     kUnified,
     "0::/a\n",
     {{"/sys/fs/cgroup/a/cpu.max", "184467440737095516160000 100000\n"},
      {"/sys/fs/cgroup/cpu.max", "100000 184467440737095516160000\n"}},
     0},
    {"a huge quota is capped",
     kUnified,
     "0::/a\n",
     {{"/sys/fs/cgroup/a/cpu.max", "999999999999999999 1\n"}},
     kMostQuotaCores},
};

TEST(CgroupQuotaTest, CoresFromTheTextsAndFiles) {
  for (const QuotaCase& test : kCases) {
    Files files = test.files;
    EXPECT_EQ(CgroupQuotaCores(test.mountinfo, test.cgroups, ReadFake, &files), test.cores)
        << test.name;
  }
}

// Every prefix of a real layout's texts is read without fault, and gives
// no more cores than the whole (a cut line is not read as a whole one).
TEST(CgroupQuotaTest, TextsCutAnywhere) {
  const std::string mountinfo = std::string(kHybrid) + kDocker;
  const std::string cgroups = kHybridGroups;
  Files files = {{"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_quota_us", "200000\n"},
                 {"/sys/fs/cgroup/cpu/batch/job/cpu.cfs_period_us", "100000\n"},
                 {"/sys/fs/cgroup/unified/batch/cpu.max", "350000 100000\n"}};
  ASSERT_EQ(CgroupQuotaCores(mountinfo, cgroups, ReadFake, &files), 2);
  for (size_t cut = 0; cut <= mountinfo.size(); cut++) {
    int cores = CgroupQuotaCores(mountinfo.substr(0, cut), cgroups, ReadFake, &files);
    EXPECT_TRUE(cores == 0 || cores == 2 || cores == 4) << cut;
  }
  for (size_t cut = 0; cut <= cgroups.size(); cut++) {
    int cores = CgroupQuotaCores(mountinfo, cgroups.substr(0, cut), ReadFake, &files);
    EXPECT_TRUE(cores == 0 || cores == 2 || cores == 4) << cut;
  }
}

// --- A real group of this machine -------------------------------------

// The lines of a file of this system.
std::vector<std::string> Lines(const char* path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(text);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  return fields;
}

bool Holds(const std::vector<std::string>& list, const char* item) {
  for (const std::string& field : list) {
    if (field == item) return true;
  }
  return false;
}

bool WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

// Where this test may make a group with a CPU quota: the directory of this
// process's own group in a writable cgroup file system with the cpu
// controller, v1 (its cpu hierarchy) or v2 (where the group's children may
// have it: its cgroup.subtree_control holds "cpu").  Mounts of the plain
// kind only (the root "/", or the group itself as the root).
struct QuotaPlace {
  bool unified = false;
  std::string dir;
};

bool FindQuotaPlace(QuotaPlace* place, std::string* why) {
  std::string unifiedGroup;
  std::string controllerGroup;
  for (const std::string& line : Lines("/proc/self/cgroup")) {
    std::vector<std::string> fields = Fields(line, ':');
    if (fields.size() != 3) continue;
    if (fields[0] == "0" && fields[1].empty()) unifiedGroup = fields[2];
    if (Holds(Fields(fields[1], ','), "cpu")) controllerGroup = fields[2];
  }
  *why = "no cgroup file system with the cpu controller is mounted";
  for (const std::string& line : Lines("/proc/self/mountinfo")) {
    std::vector<std::string> fields = Fields(line, ' ');
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") dash++;
    if (dash + 3 >= fields.size()) continue;
    const std::string& root = fields[3];
    const std::string& mountPoint = fields[4];
    bool unified = fields[dash + 1] == "cgroup2";
    bool controller = fields[dash + 1] == "cgroup" && Holds(Fields(fields[dash + 3], ','), "cpu");
    const std::string& group = unified ? unifiedGroup : controllerGroup;
    if ((!unified && !controller) || group.empty()) continue;
    std::string dir;
    if (root == group) {
      dir = mountPoint;
    } else if (root == "/") {
      dir = mountPoint + (group == "/" ? "" : group);
    } else {
      continue;
    }
    if (unified) {
      std::vector<std::string> control = Lines((dir + "/cgroup.subtree_control").c_str());
      if (control.empty() || !Holds(Fields(control[0], ' '), "cpu")) {
        *why = "cgroup v2's cpu controller is not enabled below this process's group";
        continue;
      }
    }
    if (access(dir.c_str(), W_OK) != 0) {
      *why = "the cgroup file system with the cpu controller is not writable here";
      continue;
    }
    place->unified = unified;
    place->dir = dir;
    return true;
  }
  return false;
}

// Runs a child process in a new group below place with a quota of 2 CPUs:
// the child's CoresAvailable(), or -1 when the group could not be made.
int CoresInGroupOfTwo(const QuotaPlace& place, std::string* why) {
  std::string group = place.dir + "/filetally_test.XXXXXX";
  if (mkdtemp(&group[0]) == nullptr) {
    *why = std::string("no group can be made here: ") + strerror(errno);
    return -1;
  }
  bool limited = place.unified ? WriteText(group + "/cpu.max", "200000 100000")
                               : WriteText(group + "/cpu.cfs_period_us", "100000") &&
                                     WriteText(group + "/cpu.cfs_quota_us", "200000");
  int result = -1;
  if (!limited) {
    *why = "the group's quota can't be set";
  } else {
    int go[2];
    if (pipe(go) != 0) abort();
    pid_t child = fork();
    if (child == 0) {
      char byte = 0;
      close(go[1]);
      if (read(go[0], &byte, 1) != 1) _exit(255);
      _exit(CoresAvailable());
    }
    close(go[0]);
    bool moved = child > 0 && WriteText(group + "/cgroup.procs", std::to_string(child));
    if (write(go[1], moved ? "g" : "", moved ? 1 : 0) < 0) abort();
    close(go[1]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && moved) {
      result = WEXITSTATUS(status);
    }
    if (!moved) *why = "no process can be moved into the group";
  }
  // The child has exited and been waited for: the group is empty, though
  // the system may take a moment to say so.
  for (int tries = 0; rmdir(group.c_str()) != 0 && errno == EBUSY && tries < 100; tries++) {
    usleep(10000);
  }
  return result;
}

TEST(CgroupQuotaTest, ChildInAGroupOfTwoCpus) {
  if (geteuid() != 0) GTEST_SKIP() << "making a cgroup takes root";
  QuotaPlace place;
  std::string why;
  if (!FindQuotaPlace(&place, &why)) GTEST_SKIP() << why;
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // This process's own quotas hold in the child's group too (it is made
  // below this process's group, and the child stays in this process's
  // groups of the other hierarchies).
  const int here = CoresAvailable();
  ASSERT_LE(here, CPU_COUNT(&set));
  int cores = CoresInGroupOfTwo(place, &why);
  if (cores < 0) GTEST_SKIP() << why << " (" << place.dir << ")";
  EXPECT_EQ(cores, here < 2 ? here : 2) << "in a group below " << place.dir;
}

}  // namespace
