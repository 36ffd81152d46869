// The index of the web directory's names: what it answers for a tree, and that it follows the
// tree's changes by the next look-up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/server/name_index.hpp"

namespace nookery::server {
namespace {

namespace fs = std::filesystem;
using Answer = NameIndex::Answer;

// The served root is a subdirectory of the temporary directory, with "outside" beside it. That
// gives the tests a place to link to and to move directories to that is not under the root but is
// still removed by TearDown.
class NameIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nookery-names-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ / "web";
    fs::create_directories(root_ / "assets" / "deep");
    fs::create_directories(dir_ / "outside");
    Write(root_ / "index.html");
    Write(root_ / "assets" / "app.js");
    Write(root_ / "assets" / "deep" / "x.css");
    Write(dir_ / "outside" / "o.txt");
    fs::create_directory_symlink(dir_ / "outside", root_ / "linked");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Only the names matter to the index; the one byte of content is a filler.
  static void Write(const fs::path& p) { std::ofstream(p) << "x"; }

  struct Case {
    std::string relative;
    Answer answer;
  };
  // The two answers are not symmetric: kAbsent is a firm no, while kMaybe only says that the disk
  // has to be asked. An existing path must therefore get kMaybe, and so must a path the index
  // cannot judge.
  static void Expect(NameIndex& index, const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(index.Lookup(c.relative), c.answer) << c.relative;
  }

  fs::path dir_, root_;
};

TEST_F(NameIndexTest, AnswersForATreeAndFollowsItsChanges) {
  NameIndex index(root_.string());
  // Paths are relative to the root with no leading slash, and "" is the root itself. In
  // "assets/deep/none/x" the missing directory "none" already settles the answer.
  Expect(index, {
                    {"", Answer::kMaybe},
                    {"index.html", Answer::kMaybe},
                    {"assets", Answer::kMaybe},
                    {"assets/app.js", Answer::kMaybe},
                    {"assets/deep/x.css", Answer::kMaybe},
                    {"api/v1/places", Answer::kAbsent},
                    {"assets/none.js", Answer::kAbsent},
                    {"assets/deep/none/x", Answer::kAbsent},
                    // Below a file: no such path, but only the disk can say why.
                    {"index.html/x", Answer::kMaybe},
                    // Below a symlink the index knows nothing.
                    {"linked", Answer::kMaybe},
                    {"linked/o.txt", Answer::kMaybe},
                    {"linked/none", Answer::kMaybe},
                });

  // Each change is seen by the very next look-up.
  Write(root_ / "late.txt");
  EXPECT_EQ(index.Lookup("late.txt"), Answer::kMaybe);
  fs::remove(root_ / "late.txt");
  EXPECT_EQ(index.Lookup("late.txt"), Answer::kAbsent);

  // Two levels and a file are made before the next look-up, so the index must also pick up what
  // was put into a new directory before it knew of that directory. The look-up of g.txt shows that
  // it really knows the names there and is not just answering kMaybe.
  fs::create_directories(root_ / "new" / "sub");
  Write(root_ / "new" / "sub" / "f.txt");
  EXPECT_EQ(index.Lookup("new/sub/f.txt"), Answer::kMaybe);
  EXPECT_EQ(index.Lookup("new/sub/g.txt"), Answer::kAbsent);

  // A rename moves the whole subtree at once. The names below it must be found under the new path,
  // including one written after the move, and be gone from the old one.
  fs::rename(root_ / "new", root_ / "moved");
  Write(root_ / "moved" / "sub" / "g.txt");
  Expect(index, {
                    {"new/sub/f.txt", Answer::kAbsent},
                    {"new", Answer::kAbsent},
                    {"moved/sub/f.txt", Answer::kMaybe},
                    {"moved/sub/g.txt", Answer::kMaybe},
                });

  // Moved out of the tree and changed there: nothing of it is left in the index.
  fs::rename(root_ / "moved", dir_ / "away");
  // If the index still took changes in this directory for changes under "moved", h.txt would turn
  // up there.
  Write(dir_ / "away" / "h.txt");
  Expect(index, {{"moved/sub/f.txt", Answer::kAbsent}, {"moved/h.txt", Answer::kAbsent}, {"moved", Answer::kAbsent}});

  fs::remove_all(root_ / "assets");
  Expect(index, {{"assets/app.js", Answer::kAbsent}, {"assets/deep/x.css", Answer::kAbsent}});
  // A directory made again under a removed name must be followed like a new one.
  fs::create_directories(root_ / "assets");
  Write(root_ / "assets" / "app.js");
  EXPECT_EQ(index.Lookup("assets/app.js"), Answer::kMaybe);
}

TEST_F(NameIndexTest, ADirectoryThatIsGoneHasNoNames) {
  // Building an index over a missing directory does not fail; it has an empty root and answers
  // kAbsent.
  NameIndex missing((dir_ / "not-there").string());
  EXPECT_EQ(missing.Lookup("index.html"), Answer::kAbsent);
  EXPECT_EQ(missing.Root(), "");

  NameIndex index(root_.string());
  EXPECT_EQ(index.Root(), fs::canonical(root_).string());
  // The root itself can vanish later. Then even "", which is kMaybe for a living tree, becomes
  // kAbsent.
  fs::remove_all(root_);
  EXPECT_EQ(index.Lookup("index.html"), Answer::kAbsent);
  EXPECT_EQ(index.Lookup(""), Answer::kAbsent);
}

}  // namespace
}  // namespace nookery::server
