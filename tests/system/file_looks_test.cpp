// Looks at many files at once: each asked look answered once, with the
// file's type and size, whether the answers come at once (a local disk) or
// through the kernel's queue (a file system without a block device, as a
// tmpfs is).
#include "system/file_looks.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "granule.h"

namespace emberly::system {

namespace {

// Asks for every path, then takes answers until each has come.
std::map<int32_t, FileLook> LookAtAll(const std::vector<std::string> &paths) {
  FileLooks looks;
  std::map<int32_t, FileLook> answers;
  std::vector<FileLook> taken;
  for (std::size_t i = 0; i < paths.size(); ++i)
    AskFileLook(&looks, paths[i].c_str(), static_cast<int32_t>(i));
  for (int rounds = 0; answers.size() < paths.size() && rounds < 1000; ++rounds) {
    const int fd = SendFileLooks(&looks);
    taken.clear();
    TakeFileLooks(&looks, &taken);
    for (const FileLook &look : taken) {
      EXPECT_EQ(answers.count(look.file), 0u) << "answered twice: " << look.file;
      answers[look.file] = look;
    }
    if (taken.empty() && fd >= 0) {
      pollfd ready = {fd, POLLIN, 0};
      poll(&ready, 1, 1000);
    }
  }
  return answers;
}

void ExpectLooksIn(const std::string &dir) {
  const std::string file = dir + "/five", empty = dir + "/empty", folder = dir + "/folder";
  std::ofstream(file) << "12345";
  std::ofstream{empty};
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // Many more looks than the kernel's queue takes at once.
  std::vector<std::string> paths;
  for (int i = 0; i < 150; ++i) {
    paths.push_back(file);
    paths.push_back(dir + "/missing");
    paths.push_back(folder);
    paths.push_back(empty);
  }
  const std::map<int32_t, FileLook> answers = LookAtAll(paths);
  ASSERT_EQ(answers.size(), paths.size());
  for (const auto &[i, look] : answers) {
    SCOPED_TRACE(paths[static_cast<std::size_t>(i)]);
    switch (i % 4) {
      case 0:
        EXPECT_TRUE(look.regular);
        EXPECT_EQ(look.size, 5);
        break;
      case 1:
      case 2:
        EXPECT_FALSE(look.regular);
        break;
      case 3:
        EXPECT_TRUE(look.regular);
        EXPECT_EQ(look.size, 0);
        break;
    }
  }
}

TEST(FileLooks, AnswerEachLookOnceOnALocalDisk) {
  const granule::TempDir dir;
  ExpectLooksIn(dir.path());
}

TEST(FileLooks, AnswerEachLookOnceWhereFilesAreRemote) {
  struct stat shm;
  if (stat("/dev/shm", &shm) != 0 || major(shm.st_dev) != 0 || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "needs a writable tmpfs at /dev/shm";
  char pattern[] = "/dev/shm/emberly-looks-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ExpectLooksIn(dir);
  for (const char *name : {"/five", "/empty"}) unlink((dir + name).c_str());
  rmdir((dir + "/folder").c_str());
  rmdir(dir.c_str());
}

}  // namespace

}  // namespace emberly::system
