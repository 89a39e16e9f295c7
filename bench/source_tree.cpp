/*
 * Builds deterministic source trees in a folder that must not yet exist, or copies a real folder
 * as it stands, and returns a TreeSummary of what a copy of that tree should copy. One Random,
 * seeded from the arguments, draws every name, size, byte, mode and time in turn, so the same tree
 * comes back only while the order of draws stays the same. make_small_tree lays out folders and
 * dot-folders, creates them, then writes files into them. copy_real_tree recurses through
 * copy_as_is, which counts as it goes and collects links to check once the whole copy exists.
 * Every failing call throws through fail.
 */
#include "bench/source_tree.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

// splitmix64: its output, unlike that of the standard distributions, is the
// same with every compiler and library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // Callers pass n of at least 1; the result lies in [0, n).
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)

    void fill(char* data, std::size_t size) {
        // One draw per 8 bytes begun: size 13 takes two words and writes 8 bytes and then 5 bytes,
        // so size decides how far the stream advances.
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t word = next();
            std::memcpy(data + i, &word, std::min<std::size_t>(8, size - i));
        }
    }

private:
    std::uint64_t state_;
};

// Reads errno when it throws, so it must follow the failing call directly; copy_as_is saves errno
// around close for this reason.
[[noreturn]] void fail(const char* what, const std::string& path) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

void make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) fail("cannot make", path);
}

void write_all(int fd, const char* data, std::size_t size, const std::string& path) {
    // Short writes advance data and loop; EINTR retries the same bytes.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write", path);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_file(const std::string& path, const char* data, std::size_t size, mode_t mode, const timespec& time) {
    // O_EXCL refuses an existing file, which enforces the rule that root must not exist; fchmod
    // then sets the exact bits, whatever the umask would have taken from the open mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create", path);
    write_all(fd, data, size, path);
    const timespec times[2] = {time, time};
    // The times are set after the writes, because each write would move the modification time
    // again.
    if (::fchmod(fd, mode) != 0 || ::futimens(fd, times) != 0) fail("cannot set the attributes of", path);
    if (::close(fd) != 0) fail("cannot write", path);
}

// A name unique in the tree: random letters, the running number in base 36,
// now and then a space or non-ASCII letters.
std::string make_name(Random& rng, std::size_t number) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
    std::string name;
    // Draws 3 to 12 characters; sizeof counts the closing NUL, hence the -1.
    for (std::size_t i = 3 + rng.below(10); i > 0; --i) name += letters[rng.below(sizeof letters - 1)];
    // Draws of 0 or 1 (2%) add a space; a draw of 2 (1%) adds the UTF-8 letters.
    const std::size_t odd = rng.below(100);
    if (odd < 2) name += ' ';
    if (odd == 2) name += "\xc3\xa9t\xc3\xa9";  // UTF-8
    // Base-36 digits come least significant first: number 38 gives "2" then "1", so the name ends
    // in "21". The do-while gives zero one digit.
    do name += "0123456789abcdefghijklmnopqrstuvwxyz"[number % 36];
    while (number /= 36);
    return name;
}

mode_t pick_mode(Random& rng) {
    const std::size_t r = rng.below(100);
    // Gives 0644 85% of the time, 0755 8%, 0600 5% and 0640 2%; each of these keeps owner read and
    // write.
    return r < 85 ? 0644 : r < 93 ? 0755 : r < 98 ? 0600 : 0640;
}

// A time in the three years from September 2020, with nanoseconds.
timespec pick_time(Random& rng) {
    // Three 365-day years of seconds; nanoseconds stay below one billion, so the timespec is
    // valid.
    const auto seconds = static_cast<time_t>(1'600'000'000 + rng.below(3 * 365 * 86400));
    return {seconds, static_cast<long>(rng.below(1'000'000'000))};
}

std::string joined(const std::string& folder, const std::string& name) {
    // The empty folder stands for the root, so joined("", "x") gives "x" with no leading slash.
    return folder.empty() ? name : folder + "/" + name;
}

void set_times(const std::string& path, const struct stat& st, int flags) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // With AT_SYMLINK_NOFOLLOW the link's own times are set, not its target's.
    if (::utimensat(AT_FDCWD, path.c_str(), times, flags) != 0) fail("cannot set the times of", path);
}

// Copies the entry `from` to `to` as it is and adds it to `summary`, but for
// links, which are added to `links` when outside dot-folders; `hidden`: the
// entry is a dot-folder or lies below one.
void copy_as_is(const std::string& from, const std::string& to, bool hidden, TreeSummary& summary,
                std::vector<std::string>& links, std::vector<char>& buffer) {
    struct stat st{};
    // lstat does not follow links, so a link is copied as a link.
    if (::lstat(from.c_str(), &st) != 0) fail("cannot read", from);
    if (S_ISDIR(st.st_mode)) {
        make_folder(to);
        if (!hidden) ++summary.folders;
        std::vector<std::string> names;
        // The names are gathered and the listing is closed before recursing, so open listings do
        // not pile up with depth.
        DIR* listing = ::opendir(from.c_str());
        if (!listing) fail("cannot list", from);
        while (const dirent* entry = ::readdir(listing))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(listing);
        for (const std::string& name : names) {
            struct stat inner{};
            const std::string path = from + "/" + name;
            // Only folders whose names begin with a dot hide what they hold; dot-files and links
            // are still counted.
            const bool dot_folder = name[0] == '.' && ::lstat(path.c_str(), &inner) == 0 && S_ISDIR(inner.st_mode);
            copy_as_is(path, to + "/" + name, hidden || dot_folder, summary, links, buffer);
        }
        // Once filled: the folder's times are its source's.
        if (::chmod(to.c_str(), (st.st_mode & 07777) | 0700) != 0) fail("cannot set the permissions of", to);
        set_times(to, st, 0);
    } else if (S_ISREG(st.st_mode)) {
        // O_NOFOLLOW fails if the path has become a link since lstat.
        const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) fail("cannot open", from);
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) {
            // close may change errno, so it is saved for fail's message.
            const int error = errno;
            ::close(in);
            errno = error;
            fail("cannot create", to);
        }
        for (;;) {
            const ssize_t got = ::read(in, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail("cannot read", from);
            if (got == 0) break;
            write_all(out, buffer.data(), static_cast<std::size_t>(got), to);
            summary.bytes += static_cast<std::uint64_t>(got);
        }
        ::close(in);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        // Owner write is added so that later copies can overwrite the file.
        if (::fchmod(out, (st.st_mode & 07777) | 0200) != 0 || ::futimens(out, times) != 0)
            fail("cannot set the attributes of", to);
        if (::close(out) != 0) fail("cannot write", to);
        ++summary.files;
        if (!hidden) ++summary.files_to_copy;
    } else if (S_ISLNK(st.st_mode)) {
        // A result that fills the whole buffer may be cut short, so it is treated as a failure.
        std::string leads_to(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 4096) + 1, '\0');
        const ssize_t length = ::readlink(from.c_str(), leads_to.data(), leads_to.size());
        if (length < 0 || static_cast<std::size_t>(length) >= leads_to.size()) fail("cannot read the link", from);
        leads_to.resize(static_cast<std::size_t>(length));
        if (::symlink(leads_to.c_str(), to.c_str()) != 0) fail("cannot make the link", to);
        set_times(to, st, AT_SYMLINK_NOFOLLOW);
        // Sockets, FIFOs and devices match no branch and are neither copied nor counted.
        if (!hidden) links.push_back(to);
    }
}

}  // namespace

TreeSummary make_small_tree(const std::string& root, int files) {
    Random rng(0x5eed0000u + static_cast<std::uint64_t>(files));
    std::size_t number = 0;  // makes every name unique

    // Folders: each new one picks a depth (1-6, mostly 3-5) and a parent one level up.
    const std::size_t folder_count = std::max(1, files / 20);
    static const int depth_weights[6] = {4, 10, 20, 28, 24, 14};
    std::vector<std::vector<std::string>> by_depth(7);
    by_depth[0].push_back("");
    std::vector<std::string> folders{""};
    for (std::size_t i = 1; i < folder_count; ++i) {
        std::size_t depth = 1;
        // The weights add up to 100. For example r = 35 subtracts 4, 10 and 20, leaving 1, which
        // is below 28, so the depth is 4.
        for (int r = static_cast<int>(rng.below(100)); r >= depth_weights[depth - 1]; ++depth)
            r -= depth_weights[depth - 1];
        while (by_depth[depth - 1].empty()) --depth;
        const std::vector<std::string>& parents = by_depth[depth - 1];
        // A parent always comes before its children in folders, which is what lets the creation
        // loop below make them in order.
        folders.push_back(joined(parents[rng.below(parents.size())], make_name(rng, ++number)));
        by_depth[depth].push_back(folders.back());
    }
    // Dot-folders, each with one folder inside: a copy skips them with all they hold.
    std::vector<std::string> dot_folders;
    // Each dot-folder sits in any folder, the root included; the six entries are the ones that
    // hidden files take in turn.
    for (int i = 0; i < 3; ++i) {
        dot_folders.push_back(joined(folders[rng.below(folders.size())], "." + make_name(rng, ++number)));
        dot_folders.push_back(dot_folders.back() + "/" + make_name(rng, ++number));
    }

    make_folder(root);
    for (const std::string& folder : folders)
        if (!folder.empty()) make_folder(root + "/" + folder);
    for (const std::string& folder : dot_folders) make_folder(root + "/" + folder);

    TreeSummary summary;
    summary.folders = static_cast<long>(folders.size()) - 1;
    // For 20,000 files: the last 100 go into dot-folders and the first 60 are dot-files.
    const int hidden = std::max(6, files / 200);          // files inside dot-folders
    const int dot_files = std::max(2, files * 3 / 1000);  // dot-files in ordinary folders
    static const char* const extensions[] = {".txt", ".c", ".h", ".json", ".md", ".dat", ".log", ".py", ".cfg", ""};
    std::vector<char> data(8192);
    for (int i = 0; i < files; ++i) {
        const bool is_hidden = i >= files - hidden;
        const std::string& folder = is_hidden ? dot_folders[static_cast<std::size_t>(i) % dot_folders.size()]
                                              : folders[rng.below(folders.size())];
        const std::string base = make_name(rng, ++number);
        // Dot-files get no extension.
        const std::string name = i < dot_files ? "." + base : base + extensions[rng.below(std::size(extensions))];
        // Log-uniform below 8 KiB: many small files, a few of several KiB.
        const auto size = static_cast<std::size_t>(std::exp(rng.unit() * std::log(8193.0))) - 1;
        rng.fill(data.data(), size);
        write_file(root + "/" + joined(folder, name), data.data(), size, pick_mode(rng), pick_time(rng));
        ++summary.files;
        if (!is_hidden) ++summary.files_to_copy;
        summary.bytes += size;
    }
    return summary;
}

TreeSummary make_flat_tree(const std::string& root, int folders, int files) {
    Random rng(0xf1a7u + static_cast<std::uint64_t>(folders) * 1000003u + static_cast<std::uint64_t>(files));
    make_folder(root);
    TreeSummary summary;
    char bytes[200];
    for (int d = 0; d < folders; ++d) {
        // With one folder the files go straight into root and no folder is counted.
        const std::string folder = folders == 1 ? root : root + "/d" + std::to_string(d);
        if (folders > 1) {
            make_folder(folder);
            ++summary.folders;
        }
        for (int f = 0; f < files; ++f) {
            // Draws a size from 0 to 199 bytes.
            const std::size_t size = rng.next() % sizeof bytes;
            rng.fill(bytes, size);
            write_file(folder + "/f" + std::to_string(f), bytes, size, 0644, pick_time(rng));
            ++summary.files;
            ++summary.files_to_copy;
            summary.bytes += size;
        }
    }
    return summary;
}

TreeSummary make_large_tree(const std::string& root, int count, int mib) {
    Random rng(0x1a43e000u + static_cast<std::uint64_t>(count) * 4096 + static_cast<std::uint64_t>(mib));
    make_folder(root);
    TreeSummary summary;
    std::vector<char> block(std::size_t{1} << 20);
    for (int f = 0; f < count; ++f) {
        const std::string path = root + "/large" + std::to_string(f) + ".bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) fail("cannot create", path);
        for (int m = 0; m < mib; ++m) {
            // Fresh bytes for each MiB, so no two blocks repeat.
            rng.fill(block.data(), block.size());
            write_all(fd, block.data(), block.size(), path);
        }
        const timespec time = pick_time(rng);
        const timespec times[2] = {time, time};
        if (::futimens(fd, times) != 0) fail("cannot set the times of", path);
        if (::close(fd) != 0) fail("cannot write", path);
        ++summary.files;
        ++summary.files_to_copy;
        summary.bytes += block.size() * static_cast<std::uint64_t>(mib);
    }
    return summary;
}

TreeSummary copy_real_tree(const std::string& from, const std::string& root) {
    TreeSummary summary;
    std::vector<std::string> links;
    std::vector<char> buffer(std::size_t{1} << 20);
    copy_as_is(from, root, false, summary, links, buffer);
    // copy_as_is counted the root itself as a folder.
    --summary.folders;  // the root itself
    // Where each link leads from the whole copy: a relative one may lead elsewhere, or nowhere, than from its source.
    for (const std::string& link : links) {
        struct stat target{};
        // stat follows the link from its place in the copy. A dangling link and a link to a file
        // both count; only a link that reaches a folder does not.
        if (::stat(link.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) ++summary.others_counted;
    }
    return summary;
}

}  // namespace bench
