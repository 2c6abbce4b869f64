/*
 * Gives each test a folder of its own: mkdtemp turns a fixed template under the system temporary
 * folder into a new, uniquely named folder, and the destructor deletes it with all it holds; the
 * helpers below write and read whole files in it.
 */
#pragma once
// A fresh folder under the system temporary folder, removed with everything in it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testsupport {

class TempFolder {
public:
    TempFolder() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable
        // buffer, not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // remove_all cannot delete entries from a folder without write and search permission,
        // which a test may have taken away from this one.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    // No copies: each would remove the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Without any write permission bit: read-only for root as well.
inline void WriteReadOnlyFile(const std::string& path, const std::string& bytes) {
    WriteBytes(path, bytes);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
