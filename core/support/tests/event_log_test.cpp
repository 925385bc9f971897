/*
 * These tests drive the event log through real files in a fresh folder per test. The fixture
 * points TMPDIR at that folder and clears the log directory, so a test that sets no directory
 * exercises the fallback below TMPDIR, and one that calls log_set_dir writes straight into the
 * folder. Both settings belong to the whole process, so teardown puts them back before the folder
 * goes.
 */
#include "core/support/event_log.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/support/tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class EventLog : public zavo::testing::TempDirTest {
protected:
    void SetUp() override {
        // The value is copied because setenv below may invalidate the pointer; the flag keeps an
        // unset TMPDIR apart from an empty one.
        const char* tmp = std::getenv("TMPDIR");
        had_tmpdir_ = tmp != nullptr;
        if (had_tmpdir_) tmpdir_ = tmp;
        // Must come before TMPDIR changes: the base creates dir_ in the original temporary folder,
        // and dir_ is empty until then.
        TempDirTest::SetUp();
        zavo::log_set_dir("");
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        zavo::log_set_dir("");
        if (had_tmpdir_) {
            setenv("TMPDIR", tmpdir_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        TempDirTest::TearDown();
    }
    bool had_tmpdir_ = false;
    std::string tmpdir_;
};

TEST_F(EventLog, WritesStampedLinesCutTo511Bytes) {
    zavo::log_set_dir(dir_.string());
    EXPECT_EQ(zavo::log_dir(), dir_.string());
    zavo::log_event("load %s in %d ms", "model", 12);
    // The cut applies to the message alone: with its 15-byte stamp this line is 526 bytes long.
    zavo::log_event("%s", std::string(600, 'x').c_str());
    std::istringstream lines(read_all(dir_ / "rime_llm_log.txt"));
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    // "%m-%d %H:%M:%S " is 15 bytes.
    ASSERT_GT(first.size(), 15u);
    // Index 14 is the space that ends the stamp.
    EXPECT_EQ(first.substr(14), " load model in 12 ms");
    EXPECT_EQ(first[2], '-');
    EXPECT_EQ(second.substr(15), std::string(511, 'x'));
}

// With no directory the log must not land in a folder other users share.
TEST_F(EventLog, DefaultFolderIsPrivateToTheUser) {
    zavo::log_event("hello");
    fs::path folder = dir_ / ("zavo-" + std::to_string(geteuid()));
    EXPECT_EQ(zavo::log_file_path(), (folder / "rime_llm_log.txt").string());
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder / "rime_llm_log.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_NE(read_all(folder / "rime_llm_log.txt").find("hello"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "rime_llm_log.txt"));
}

// TMPDIR is the fallback even where a runtime directory exists; a per-user folder that others
// can enter is not trusted.
TEST_F(EventLog, FallbackFolderFollowsTmpdirAndMustStayPrivate) {
    const char* had = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = had != nullptr ? had : "";
    fs::path run = dir_ / "run";
    fs::create_directory(run);
    chmod(run.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    fs::path folder = dir_ / ("zavo-" + std::to_string(geteuid()));
    // The chmod further down needs the folder to exist, and nothing in this test but this call can
    // have made it.
    EXPECT_EQ(zavo::log_file_path(), (folder / "rime_llm_log.txt").string());
    if (had != nullptr) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }

    chmod(folder.c_str(), 0755);
    EXPECT_EQ(zavo::log_file_path(), "");
    zavo::log_event("not written");
    EXPECT_FALSE(fs::exists(folder / "rime_llm_log.txt"));
}

TEST_F(EventLog, RefusesPlantedLinks) {
    fs::path target = dir_ / "victim.txt";
    std::ofstream(target) << "keep";

    // The per-user folder itself replaced by a link elsewhere.
    fs::path folder = dir_ / ("zavo-" + std::to_string(geteuid()));
    fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directory(elsewhere);
    chmod(elsewhere.c_str(), 0700);
    fs::create_directory_symlink(elsewhere, folder);
    // The linked folder has mode 0700 and the same owner, so the link itself is the only ground
    // for refusing it.
    zavo::log_event("through folder link");
    EXPECT_FALSE(fs::exists(elsewhere / "rime_llm_log.txt"));

    // The log file itself a link: never followed.
    zavo::log_set_dir(dir_.string());
    fs::create_symlink(target, dir_ / "rime_llm_log.txt");
    zavo::log_event("through file link");
    EXPECT_EQ(read_all(target), "keep");
}

TEST_F(EventLog, RotatesPastOneMebibyte) {
    zavo::log_set_dir(dir_.string());
    fs::path log = dir_ / "rime_llm_log.txt";
    fs::path old = dir_ / "rime_llm_log.txt.old";
    std::ofstream(old) << "older";
    // The file starts at exactly 1048576 bytes. The next line is still appended, then the whole
    // file becomes .old, replacing the "older" one.
    std::ofstream(log) << std::string(1048576, 'a');
    zavo::log_event("crossing");
    EXPECT_FALSE(fs::exists(log));
    EXPECT_GT(fs::file_size(old), 1048576u);
    zavo::log_event("fresh");
    std::string now = read_all(log);
    EXPECT_NE(now.find("fresh"), std::string::npos);
    EXPECT_EQ(now.find("crossing"), std::string::npos);
}

}  // namespace
