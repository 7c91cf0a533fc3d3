// Extraction of the shared table of hostile update archives. The archives
// and what extraction must say about each come from the generator that the
// end-to-end tests of release-gate use as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "tests/velkor/bootstrap/fixture.hpp"

namespace {

namespace fs = std::filesystem;
using velkor::bootstrap::package::extract;

struct Shape {
    std::string name;
    std::string file;
    std::string message;  // empty: extraction accepts the archive
};

std::vector<Shape> shapes() {
    std::ifstream table(fs::path(VELKOR_HOSTILE_SHAPES) / "cases.tsv");
    std::vector<Shape> out;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        Shape shape;
        std::getline(fields, shape.name, '\t');
        std::getline(fields, shape.file, '\t');
        std::string escaped;
        std::getline(fields, escaped);
        // A backslash, line feed or tab of a message is escaped in the table.
        for (std::size_t at = 0; at < escaped.size(); ++at) {
            if (escaped[at] != '\\' || at + 1 == escaped.size()) {
                shape.message += escaped[at];
                continue;
            }
            const char next = escaped[++at];
            shape.message += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        }
        out.push_back(std::move(shape));
    }
    return out;
}

class Hostile : public testing::TestWithParam<Shape> {};

TEST_P(Hostile, ExtractionSaysWhatTheTableSays) {
    const Shape& shape = GetParam();
    const std::string bytes = fixture::read_file(fs::path(VELKOR_HOSTILE_SHAPES) / shape.file);
    const std::vector<std::uint8_t> archive(bytes.begin(), bytes.end());
    fixture::ScratchDir scratch;
    const fs::path destination = scratch / "package";
    const auto result = extract(archive, destination);
    if (shape.message.empty()) {
        EXPECT_TRUE(result.has_value()) << result.error().message();
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), shape.message);
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile, testing::ValuesIn(shapes()),
                         [](const testing::TestParamInfo<Shape>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

TEST(HostileTable, IsNotEmpty) { EXPECT_GE(shapes().size(), 9u); }

}  // namespace
