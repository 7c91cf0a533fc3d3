// Every vector of json-vectors.tsv: a document, the manifest it is read as,
// and the exact outcome ("OK" or the error text with its position).
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velkor/bootstrap/package.hpp"
#include "velkor/extensions/manifest.hpp"

namespace {

struct Vector {
    int line = 0;
    std::string kind, input, expected;
};

// How a vector shows in listings and failure reports: where it is in the
// file, not a dump of the record's bytes.
void PrintTo(const Vector& v, std::ostream* out) {
    *out << "json-vectors.tsv line " << v.line << " (" << v.kind << ")";
}

// \n \t \r \\ \" and \xHH; every other character stands for itself.
std::string unescape(const std::string& field) {
    std::string out;
    for (std::size_t k = 0; k < field.size(); ++k) {
        if (field[k] != '\\' || k + 1 == field.size()) {
            out += field[k];
            continue;
        }
        const char c = field[++k];
        if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'r') out += '\r';
        else if (c == 'x') out += static_cast<char>(std::stoi(field.substr(k + 1, 2), nullptr, 16)), k += 2;
        else out += c;
    }
    return out;
}

std::vector<Vector> load() {
    std::ifstream file(VELKOR_TEST_DATA "/json-vectors.tsv", std::ios::binary);
    std::vector<Vector> vectors;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (number == 1 || line.empty() || line[0] == '#') continue;
        const std::size_t a = line.find('\t');
        const std::size_t b = line.find('\t', a + 1);
        vectors.push_back({number, line.substr(0, a), unescape(line.substr(a + 1, b - a - 1)),
                           unescape(line.substr(b + 1))});
    }
    return vectors;
}

std::string outcome(const Vector& v) {
    if (v.kind == "package") {
        const auto m = velkor::bootstrap::package::decode_manifest(v.input);
        return m ? "OK" : m.error();
    }
    const auto m = velkor::extensions::parse_manifest(v.input);
    return m ? "OK" : m.error();
}

class JsonVector : public testing::TestWithParam<Vector> {};

TEST_P(JsonVector, GivesTheExactOutcome) { EXPECT_EQ(outcome(GetParam()), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Tsv, JsonVector, testing::ValuesIn(load()),
                         [](const testing::TestParamInfo<Vector>& info) {
                             return "line" + std::to_string(info.param.line) + "_" + info.param.kind;
                         });

TEST(JsonVectors, AllAreLoaded) { EXPECT_EQ(load().size(), 372u); }

}  // namespace
