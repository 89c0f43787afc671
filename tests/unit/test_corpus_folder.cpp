// Where the tests find the real images: the variable is read when the tests
// run, names the folder of images or one with roms/ inside, and a folder
// without images counts as missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "test_support.h"

namespace {

// Sets (or unsets) an environment variable for one scope.
class Environment {
  public:
    // The old value is copied into old_, because the text behind getenv's pointer may change once
    // the variable is set. An unset variable leaves old_ without a value, which is not the same as
    // an empty one.
    Environment(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~Environment() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // The pointer is kept and not the text, so the name must outlive the object; the tests pass
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(CorpusFolder, NamedWhenTheTestsRun) {
    testing_support::TempCard folder;
    // The contents are filler, so a file counts as an image here without a valid header.
    folder.write("/images/game.nds", romwriter::Bytes(512, 1));
    folder.write("/corpus/roms/game.dsi", romwriter::Bytes(512, 2));
    folder.write("/texts/README.md", std::string("no images here"));
    folder.makeDirectory("/empty");
    struct Case {
        const char* what;
        std::string named;
        std::string found;  // what corpusDir gives
        bool present;
    };
    const std::string root = folder.path();
    const std::vector<Case> cases = {
        {"a folder of images", root + "/images", root + "/images", true},
        {"a folder with roms/ inside", root + "/corpus", root + "/corpus/roms", true},
        {"a folder without images", root + "/texts", root + "/texts", false},
        {"an empty folder", root + "/empty", root + "/empty", false},
        {"no folder at all", root + "/missing", root + "/missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // It must be set before corpusDir is called and goes back at the end of each turn.
        Environment corpus("BRINDLEWICK_CORPUS", c.named);
        EXPECT_EQ(testing_support::corpusDir(), c.found);
        // The path is only put together: no x.nds exists in any of these folders.
        EXPECT_EQ(testing_support::corpusPath("x.nds"), c.found + "/x.nds");
        const std::string missing = testing_support::corpusMissing();
        // An empty message means that images were found. Otherwise it has to name both the folder
        // and the variable, so that the reader knows what to change.
        EXPECT_EQ(missing.empty(), c.present) << missing;
        if (!c.present) {
            EXPECT_NE(missing.find(c.found), std::string::npos) << missing;
            EXPECT_NE(missing.find("BRINDLEWICK_CORPUS"), std::string::npos) << missing;
            EXPECT_EQ(missing.find('\n'), std::string::npos) << "one line";
        }
    }
    // Unset or empty: the folder beside the repository.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        // Whether images are there depends on the machine, so the folder's name is all that is
        // compared.
        Environment corpus("BRINDLEWICK_CORPUS", value);
        EXPECT_EQ(testing_support::corpusDir(), BRINDLEWICK_CORPUS_DIR);
    }
}

TEST(CorpusFolder, RequiredOnlyWhereCiSaysTrue) {
    // Only the exact word "true" makes the images required; "1" does not.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false}, {"", false}, {"false", false}, {"1", false}, {"true", true},
    };
    for (const auto& [value, required] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        Environment ci("CI", value);
        EXPECT_EQ(testing_support::corpusRequired(), required);
    }
}
