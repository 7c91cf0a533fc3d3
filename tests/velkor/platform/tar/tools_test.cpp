// Archives made at test time by GNU tar and Python's tarfile: the reader must
// see in them exactly the tree they were made from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "velkor/platform/tar/tar.hpp"
#include "tests/support/tar_builder.hpp"
#include "tests/velkor/platform/tar/transcript.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velkor::tests::support::tar;

class ToolArchives : public ::testing::Test {
protected:
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a mutable string; the
    // ASSERT stops the test before anything runs in a directory that was never made.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tar-tools-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Runs a shell script in the temporary directory; returns the bytes of out.tgz.
    Bytes make(const std::string& script) {
        // set -e makes the subshell stop at the first failing command and return nonzero; all
        // output is discarded, so a failure reports only the script.
        const std::string command = "cd '" + dir_.string() + "' && (set -e; " + script + ") >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << script;
        // EXPECT does not stop the test, so a failed script still gets here; a missing out.tgz
        // leaves the stream failed and yields empty bytes.
        std::ifstream in(dir_ / "out.tgz", std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // A small tree: a file with mode 0755, a file with a 150-byte path, a
    // symbolic link with a 120-byte target.
    static std::string tree_script() {
        // "pkg/b-" plus the 144-character tail gives the 150-byte path, longer than the 100-byte
        // name field of a plain header.
        return "rm -rf src && mkdir -p src/pkg && cd src && printf hello > pkg/a.txt && chmod 755 pkg/a.txt && printf abc > pkg/b-" +
               long_name_tail() + " && ln -s " + long_target() + " pkg/c-link && cd ..";
    }
    static std::string long_name_tail() { return std::string(144, 'n'); }
    static std::string long_target() { return std::string(120, 't'); }
    // Symbolic links have size 0 and no data, hence "0 -> target []"; the caller supplies the
    // directory line.
    static std::string tree_lines(std::string_view dir_line) {
        return std::string(dir_line) + "f pkg/a.txt 5 [hello]\nf pkg/b-" + long_name_tail() + " 3 [abc]\nl pkg/c-link 0 -> " +
               long_target() + " []\nEND";
    }

    fs::path dir_;
};

TEST_F(ToolArchives, GnuTarFormats) {
    // --sort=name fixes the entry order so it matches tree_lines.
    const std::string tar = "tar --owner=0 --group=0 --sort=name -C src -czf out.tgz ";
    // Both formats must give the same lines, so whatever extra headers each uses for the long path
    // and link target must not appear as entries.
    EXPECT_EQ(transcript(make(tree_script() + " && " + tar + "--format=gnu pkg")), tree_lines("d pkg/ 0 []\n"));
    EXPECT_EQ(transcript(make(tree_script() + " && " + tar + "--format=posix pkg")), tree_lines("d pkg/ 0 []\n"));
}

TEST_F(ToolArchives, GnuTarUstarSplitsLongPathsIntoThePrefix) {
    // The path is 80+1+60+2 = 143 bytes, too long for the 100-byte name field, so ustar must put
    // the directory part in the 155-byte prefix.
    const std::string deep = std::string(80, 'd') + "/" + std::string(60, 'e');
    const Bytes archive = make("mkdir -p src/" + deep + " && printf x > src/" + deep +
                               "/f && tar --format=ustar --owner=0 --group=0 -C src -czf out.tgz " + deep + "/f");
    EXPECT_EQ(transcript(archive), "f " + deep + "/f 1 [x]\nEND");
}

TEST_F(ToolArchives, ModeOfGnuTarHeaders) {
    const Bytes archive = make(tree_script() + " && tar --format=gnu -C src -czf out.tgz pkg/a.txt");
    velkor::platform::tar::GzipTarReader reader(archive);
    auto item = reader.next();
    ASSERT_TRUE(item && *item);
    // The mask keeps only the permission, set-id and sticky bits before comparing with 0755.
    EXPECT_EQ((*item)->mode().value() & 07777, 0755u);
}

TEST_F(ToolArchives, GnuTarSparseFileIsAnOtherEntry) {
    const Bytes archive = make("mkdir src && printf data > src/s && truncate -s 1M src/s && printf end >> src/s && "
                               "tar --format=gnu --sparse -C src -czf out.tgz s");
    const auto t = transcript(archive);
    // After truncate and the append the file holds 1048579 bytes; only the kind, the name and the
    // final END are checked, so the size and data shown stay open.
    EXPECT_TRUE(t.starts_with("o s ")) << t;
    EXPECT_TRUE(t.ends_with("\nEND")) << t;
}

TEST_F(ToolArchives, PythonTarfilePaxAndGnu) {
    const std::string python = R"(python3 - <<'PY'
import io, tarfile
def add(tf, name, data=b"", **kw):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    for k, v in kw.items(): setattr(info, k, v)
    tf.addfile(info, io.BytesIO(data))
for fmt, out, glob in ((tarfile.PAX_FORMAT, "pax.tgz", {"comment": "made for a test"}),
                       (tarfile.GNU_FORMAT, "gnu.tgz", {})):
    with tarfile.open(out, "w:gz", format=fmt, pax_headers=glob) as tf:
        add(tf, "pkg", type=tarfile.DIRTYPE)
        add(tf, "pkg/" + "p" * 200, b"long")
        add(tf, "pkg/caf\u00e9.txt", b"accent")
        add(tf, "pkg/link", type=tarfile.SYMTYPE, linkname="l" * 150)
PY
cp pax.tgz out.tgz)";
    // é is written as its UTF-8 bytes c3 a9, which escaped shows as \xc3\xa9.
    const std::string lines = "d pkg/ 0 []\nf pkg/" + std::string(200, 'p') +
                              " 4 [long]\nf pkg/caf\\xc3\\xa9.txt 6 [accent]\nl pkg/link 0 -> " + std::string(150, 'l') +
                              " []\nEND";
    const Bytes pax = make(python);
    // The pax archive begins with the global header from pax_headers, read as an other entry whose
    // 27 bytes are the record "27 comment=made for a test\n", counted as 3+8+15+1.
    EXPECT_EQ(transcript(pax), "o ././@PaxHeader 27 [27 comment=made for a test\\x0a]\n" + lines);
    // gnu.tgz is still in the directory from the previous script; with empty pax_headers it has no
    // global header and gives the bare lines.
    const Bytes gnu = make("cp gnu.tgz out.tgz");
    EXPECT_EQ(transcript(gnu), lines);
}

}  // namespace
