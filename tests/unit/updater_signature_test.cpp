// The minisign check of update packages, against keys and signatures made by the real
// minisign tool.
#include <gtest/gtest.h>

#include "platform/updater/system_updater.hpp"
#include "support/temp_dir.hpp"
#include "updater_test_support.hpp"

namespace {

using zano::platform::updater::verify_minisign;
using zano::test_support::TempDir;
using namespace zano::updater_testing;
using Algorithm = MinisignKey::Algorithm;

// A decoder for the table's edits; the product's own stays private.
std::string sodium_base642bin_string(const std::string& text) {
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    // The buffer is as long as the text because Base64 decoding never yields more bytes than it
    // reads; it is then cut to the decoded length.
    sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    bytes.resize(length);
    return bytes;
}

// Replaces line `index` (0-based) of a signature file given as Base64.
std::string with_line(const std::string& signature_base64, std::size_t index, const std::string& line) {
    // The signature is decoded, split at newlines, changed in one line and joined again with a
    // newline after every line, then encoded again, so the result is in the form that
    // verify_minisign takes.
    auto bytes = sodium_base642bin_string(signature_base64);
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // at() throws std::out_of_range when the file has too few lines; in a minisign signature, 0 is
    // the untrusted comment, 1 the signature, 2 the trusted comment and 3 the global signature.
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return base64(out);
}

// The keys and the package are made once per suite because each key costs a run of the minisign
// tool; gtest's suite hooks are static, so the shared state sits behind static pointers.
class MinisignTest : public ::testing::Test {
protected:
    // The folder must exist before the keys and the package are written into it; sign() reads
    // package.tar.gz from there, so every signature covers the bytes held in package_.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        key_ = new MinisignKey(MinisignKey::make(dir_->path(), "release"));
        other_ = new MinisignKey(MinisignKey::make(dir_->path(), "other"));
        package_ = new std::string(make_archive(release_entries("0.5.0")));
        write_file(dir_->path() / "package.tar.gz", *package_);
    }
    // The objects are deleted in the reverse order of their creation, and the folder goes last
    // because the key files live in it.
    static void TearDownTestSuite() {
        delete package_;
        delete other_;
        delete key_;
        delete dir_;
    }
    static std::string sign(const MinisignKey& key, Algorithm algorithm = Algorithm::Prehashed) {
        return key.sign(dir_->path() / "package.tar.gz", algorithm);
    }

    static TempDir* dir_;
    static MinisignKey* key_;
    static MinisignKey* other_;
    static std::string* package_;
};
TempDir* MinisignTest::dir_ = nullptr;
MinisignKey* MinisignTest::key_ = nullptr;
MinisignKey* MinisignTest::other_ = nullptr;
std::string* MinisignTest::package_ = nullptr;

}  // namespace

namespace {

TEST_F(MinisignTest, BothAlgorithmsOfTheConfiguredKeyAreAccepted) {
    for (auto algorithm : {Algorithm::Prehashed, Algorithm::Legacy}) {
        const auto verified = verify_minisign(*package_, sign(*key_, algorithm), key_->public_base64);
        // gtest evaluates the streamed message only on failure, so error() is called only when
        // there is no value.
        EXPECT_TRUE(verified.has_value()) << (algorithm == Algorithm::Legacy ? "legacy: " : "prehashed: ")
                                          << verified.error();
    }
}

TEST_F(MinisignTest, EveryAlterationIsRefused) {
    const std::string good = sign(*key_);
    std::string flipped = *package_;
    // Two different bit flips, one in the middle and one in the last byte, each alter the package
    // that a good signature covers, once for each algorithm.
    flipped[flipped.size() / 2] ^= 0x01;
    const std::string legacy = sign(*key_, Algorithm::Legacy);
    std::string flipped_legacy = *package_;
    flipped_legacy.back() ^= 0x80;

    struct Case {
        const char* why;
        std::string package;
        std::string signature;
        std::string key;
        std::string error_part;
    };
    // rfind("trusted") finds the start of the trusted-comment line; substr keeps the untrusted
    // comment and the signature line and drops the trusted comment and the global signature.
    const std::string signature_text = sodium_base642bin_string(good);
    const Case cases[] = {
        {"signed by another key", *package_, sign(*other_), key_->public_base64, "another key"},
        {"one flipped byte of the package", flipped, good, key_->public_base64, "does not match"},
        {"one flipped byte, legacy signature", flipped_legacy, legacy, key_->public_base64, "does not match"},
        {"an edited trusted comment", *package_, with_line(good, 2, "trusted comment: version 9.9.9"),
         key_->public_base64, "trusted comment"},
        {"the global signature missing", *package_, base64(signature_text.substr(0, signature_text.rfind("trusted"))),
         key_->public_base64, "not a minisign signature"},
        {"a truncated signature line", *package_, with_line(good, 1, "RUQB3T4ZMzx9qCo7WAcw5u3nXpwQ"),
         key_->public_base64, "not a minisign signature"},
        {"a signature cut in the middle of its Base64", *package_, good.substr(0, good.size() / 2),
         key_->public_base64, "Base64"},
        {"a signature that is not Base64", *package_, "not base64 at all!", key_->public_base64, "Base64"},
        {"an empty signature", *package_, "", key_->public_base64, "not a minisign signature"},
        {"a key that is not a key", *package_, good, base64("untrusted comment: x\nAAAA\n"), "public key"},
    };
    // ASSERT stops at an accepted case, because error() must not be read from a value.
    for (const auto& c : cases) {
        const auto verified = verify_minisign(c.package, c.signature, c.key);
        ASSERT_FALSE(verified.has_value()) << c.why;
        EXPECT_NE(verified.error().find(c.error_part), std::string::npos) << c.why << ": " << verified.error();
    }
}

// The same key id with another key: the id alone does not make a key trusted.
TEST_F(MinisignTest, AKeyWithTheSameIdButOtherBytesIsRefused) {
    const std::string key_file = sodium_base642bin_string(key_->public_base64);
    const std::string other_file = sodium_base642bin_string(other_->public_base64);
    // The key line is 56 Base64 characters, which decode to 42 bytes: 2 algorithm bytes, 8 bytes
    // of key id and 32 bytes of key.
    auto key_line = [](const std::string& file) { return file.substr(file.find('\n') + 1, 56); };
    std::string mine = sodium_base642bin_string(key_line(key_file));
    const std::string theirs = sodium_base642bin_string(key_line(other_file));
    // Bytes 10 to 41 take the other key, while the algorithm and the id stay ours.
    mine.replace(10, 32, theirs.substr(10, 32));  // our id, their key
    // The forged bytes are wrapped as a public-key file and encoded again, in the form the
    // configuration holds.
    const std::string forged = base64("untrusted comment: forged\n" + base64(mine) + "\n");
    const auto verified = verify_minisign(*package_, sign(*key_), forged);
    ASSERT_FALSE(verified.has_value());
    // The ids agree, so the refusal must come from the signature check and not from the id check
    // that reports "another key".
    EXPECT_NE(verified.error().find("does not match"), std::string::npos) << verified.error();
}

}  // namespace
