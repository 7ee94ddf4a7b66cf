#include <gtest/gtest.h>

#include <map>

#include "config/loader.hpp"

namespace morvel::config {
namespace {

const std::string kFileDocument = R"({"endpoints":[{"id":"file","upstreamUrl":"u","adapter":"a"}]})";
const std::string kInlineDocument = R"({"endpoints":[{"id":"inline","upstreamUrl":"u","adapter":"a"}]})";

// A file system of a few named files; any other path fails like a missing file.
ReadFile files(std::map<std::string, std::string> contents) {
    return [contents = std::move(contents)](const std::string& path) -> std::expected<std::string, std::string> {
        const auto found = contents.find(path);
        if (found == contents.end()) return std::unexpected(std::string("No such file or directory (os error 2)"));
        return found->second;
    };
}

std::string first_endpoint(const LoadedConfig& loaded) {
    return loaded.document.endpoints.empty() ? "" : loaded.document.endpoints.front().id;
}

TEST(ChooseConfig, NothingSetGivesTheEmptyDocumentSilently) {
    const auto loaded = choose_config({}, files({}));
    EXPECT_EQ(loaded.document, ProxyConfigPayload{});
    EXPECT_TRUE(loaded.errors.empty());
}

TEST(ChooseConfig, AReadableValidFileWinsAndTheInlineTextIsNotRead) {
    const auto loaded = choose_config({"c.json", "not json"}, files({{"c.json", kFileDocument}}));
    EXPECT_EQ(first_endpoint(loaded), "file");
    EXPECT_TRUE(loaded.errors.empty());
}

TEST(ChooseConfig, InlineTextAloneIsUsed) {
    const auto loaded = choose_config({std::nullopt, kInlineDocument}, files({}));
    EXPECT_EQ(first_endpoint(loaded), "inline");
    EXPECT_TRUE(loaded.errors.empty());
}

TEST(ChooseConfig, FileProblemsAreReportedAndTheInlineTextFollows) {
    const struct {
        std::string_view name;
        std::map<std::string, std::string> files;
        std::string event;
    } cases[] = {
        {"missing", {}, "failed to read config at c.json: No such file or directory (os error 2)"},
        {"not UTF-8", {{"c.json", "{\"endpoints\":[],\"x\":\"\xFF\"}"}},
         "failed to read config at c.json: stream did not contain valid UTF-8"},
        {"byte-order mark", {{"c.json", "\xEF\xBB\xBF{}"}}, "invalid config at c.json: expected value at line 1 column 1"},
        {"invalid document", {{"c.json", "{\"endpoints\":[{}]}"}},
         "invalid config at c.json: missing field `id` at line 1 column 16"},
    };
    for (const auto& c : cases) {
        const auto loaded = choose_config({"c.json", kInlineDocument}, files(c.files));
        EXPECT_EQ(loaded.errors, std::vector<std::string>{c.event}) << c.name;
        EXPECT_EQ(first_endpoint(loaded), "inline") << c.name;
    }
}

TEST(ChooseConfig, BothSourcesInvalidGiveTwoEventsAndTheEmptyDocument) {
    const auto loaded = choose_config({"c.json", R"({"a":1,})"}, files({{"c.json", "{"}}));
    EXPECT_EQ(loaded.errors, (std::vector<std::string>{
                                 "invalid config at c.json: EOF while parsing an object at line 1 column 1",
                                 "invalid AI_MORVEL_CONFIG json: trailing comma at line 1 column 8",
                             }));
    EXPECT_EQ(loaded.document, ProxyConfigPayload{});
}

TEST(ChooseConfig, InvalidInlineTextAloneGivesEventC) {
    const auto loaded = choose_config({std::nullopt, R"({"profiles":{"p":5}})"}, files({}));
    EXPECT_EQ(loaded.errors, std::vector<std::string>{
                                 "invalid AI_MORVEL_CONFIG json: invalid type: integer `5`, expected struct NamedProfile "
                                 "at line 1 column 18"});
}

}  // namespace
}  // namespace morvel::config
