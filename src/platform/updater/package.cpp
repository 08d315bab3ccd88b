// Installing a release archive in place of the running application directory.
//
// The archive is unpacked into a new folder beside the application directory, never into it,
// and the two are then exchanged in one atomic step (renameat2 with RENAME_EXCHANGE): a kill
// at any moment leaves under the application directory's name either the complete old
// version or the complete new one. What is left beside it (a half-unpacked folder, or the old
// version after the exchange) is removed now or by the next installation.
//
// The unpacking trusts nothing in the archive: every path is relative and stays inside the
// single top folder; no entry is written through a symbolic link (each folder is opened with
// O_NOFOLLOW); a symbolic link may only point inside the folder; a hard link only to a file
// of the archive; devices, pipes and sockets are refused; the number of entries and of bytes
// is bounded.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "platform/updater/system_updater.hpp"

namespace zano::platform::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExecutable = "bin/zano-desktop";
constexpr const char* kVersionFile = "share/zano-desktop/version";

// The French reason of a failed system call: these refusals reach the user in the failure
// banner, and strerror speaks the C locale's English.
std::string reason_of(int error) {
    switch (error) {
        case EACCES: return "accès refusé";
        case EPERM: return "opération non permise";
        case EROFS: return "système de fichiers en lecture seule";
        case ENOSPC: return "plus de place sur le disque";
        case EDQUOT: return "quota de disque dépassé";
        case ENOENT: return "fichier ou dossier introuvable";
        case EEXIST: return "existe déjà";
        case ENOTDIR: return "n'est pas un dossier";
        case EISDIR: return "est un dossier";
        case ENOTEMPTY: return "dossier non vide";
        case ELOOP: return "trop de liens symboliques";
        case ENAMETOOLONG: return "nom trop long";
        case EIO: return "erreur d'entrée-sortie";
        case EBUSY: return "ressource occupée";
        case EXDEV: return "sur un autre système de fichiers";
        case EMFILE:
        case ENFILE: return "trop de fichiers ouverts";
        case ENOMEM: return "mémoire insuffisante";
        default: return "erreur système " + std::to_string(error) + " (" + std::strerror(error) + ")";
    }
}

std::string system_error(const std::string& what) { return what + " : " + reason_of(errno); }

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

using Components = std::vector<std::string>;

// The components of an archive path; an error for an absolute path or a "..". "." and empty
// components ("a//b", a trailing "/") are dropped.
Result<Components> split_entry_path(std::string_view path) {
    if (path.empty()) return std::unexpected(std::string("Le paquet de mise à jour contient une entrée sans nom"));
    if (path.front() == '/')
        return std::unexpected("Le paquet de mise à jour contient un chemin absolu : " + std::string(path));
    Components parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (part == "..")
            return std::unexpected("Le paquet de mise à jour contient un chemin qui sort de son dossier : " +
                                   std::string(path));
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Opens the folder `parts` below `root` without following any symbolic link, creating the
// missing folders when asked.
Result<Fd> open_folder(int root, const Components& parts, std::size_t count, bool create) {
    Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current) return std::unexpected(system_error("Le dossier de décompression ne peut pas être ouvert"));
    for (std::size_t i = 0; i < count; ++i) {
        if (create && ::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected(
                system_error("Le dossier " + parts[i] + " du paquet de mise à jour ne peut pas être créé"));
        Fd next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            if (errno == ELOOP || errno == ENOTDIR)
                return std::unexpected("Le paquet de mise à jour écrit à travers un lien ou un fichier : " + parts[i]);
            return std::unexpected(
                system_error("Le dossier " + parts[i] + " du paquet de mise à jour ne peut pas être ouvert"));
        }
        current = std::move(next);
    }
    return current;
}

std::string joined(const Components& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : "/") + part;
    return text;
}

// A symbolic link at depth `depth` (folders above it inside the top folder) may point up only
// with leading ".." components, no further up than the top folder, and then only down: it
// then names a place inside whatever links lie on the way, as each of them obeys the same rule.
bool link_stays_inside(std::string_view target, std::size_t depth) {
    if (target.empty() || target.front() == '/') return false;
    std::size_t ups = 0;
    bool descending = false;
    while (!target.empty()) {
        auto slash = target.find('/');
        auto part = target.substr(0, slash);
        if (part == "..") {
            if (descending || ++ups > depth) return false;
        } else if (!part.empty() && part != ".") {
            descending = true;
        }
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return true;
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

class Unpacker {
public:
    Unpacker(int root, const PackageLimits& limits) : root_(root), limits_(limits) {}

    Status unpack(std::string_view package) {
        std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
        if (!reader) return std::unexpected(std::string("Le lecteur d'archives n'a pas pu démarrer"));
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_tar(reader.get());
        if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
            return std::unexpected("Le paquet de mise à jour n'est pas une archive de publication : " +
                                   error_of(reader.get()));
        archive_entry* entry = nullptr;
        for (;;) {
            const int next = archive_read_next_header(reader.get(), &entry);
            if (next == ARCHIVE_EOF) break;
            if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
                return std::unexpected("Le paquet de mise à jour est endommagé : " + error_of(reader.get()));
            if (++entries_ > limits_.max_entries)
                return std::unexpected("Le paquet de mise à jour contient plus de " +
                                       std::to_string(limits_.max_entries) + " entrées");
            if (auto done = write_entry(reader.get(), entry); !done) return done;
        }
        if (!top_) return std::unexpected(std::string("Le paquet de mise à jour est vide"));
        return {};
    }

private:
    static std::string error_of(archive* a) {
        const char* text = archive_error_string(a);
        return text ? text : "erreur inconnue";
    }

    // The entry's path inside the single top folder.
    Result<Components> inside_top(const char* path) {
        if (!path) return std::unexpected(std::string("Le paquet de mise à jour contient une entrée sans nom"));
        auto parts = split_entry_path(path);
        if (!parts) return parts;
        if (parts->empty())
            return std::unexpected("Le paquet de mise à jour contient une entrée sans nom : " + std::string(path));
        if (!top_) top_ = parts->front();
        if (parts->front() != *top_)
            return std::unexpected("Le paquet de mise à jour a plus d'un dossier de tête : " + *top_ + " et " +
                                   parts->front());
        parts->erase(parts->begin());
        return parts;
    }

    Status write_entry(archive* reader, archive_entry* entry) {
        auto parts = inside_top(archive_entry_pathname(entry));
        if (!parts) return std::unexpected(parts.error());
        const std::string name = joined(*parts);

        if (const char* hardlink = archive_entry_hardlink(entry)) return write_hardlink(*parts, hardlink);

        const auto type = archive_entry_filetype(entry);
        if (parts->empty()) {
            if (type != AE_IFDIR)
                return std::unexpected(std::string("L'entrée de tête du paquet de mise à jour n'est pas un dossier"));
            return {};
        }
        auto folder = open_folder(root_, *parts, parts->size() - 1, /*create=*/true);
        if (!folder) return std::unexpected(folder.error());
        const std::string& last = parts->back();
        const mode_t mode = archive_entry_perm(entry) & 0755;

        switch (type) {
            case AE_IFDIR: {
                if (::mkdirat(folder->get(), last.c_str(), 0700) != 0 && errno != EEXIST)
                    return std::unexpected(
                        system_error("Le dossier " + name + " du paquet de mise à jour ne peut pas être créé"));
                struct stat info{};
                if (::fstatat(folder->get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
                    return std::unexpected("Le paquet de mise à jour contient deux fois " + name);
                // Our own folders stay writable by us, so the old version can be removed later.
                if (::fchmodat(folder->get(), last.c_str(), mode | 0700, 0) != 0)
                    return std::unexpected(system_error(name));
                return {};
            }
            case AE_IFREG: return write_file(reader, entry, folder->get(), last, name, mode);
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(entry);
                if (!target || !link_stays_inside(target, parts->size() - 1))
                    return std::unexpected("Le paquet de mise à jour contient un lien qui sort de son dossier : " +
                                           name + " -> " + (target ? target : ""));
                if (::symlinkat(target, folder->get(), last.c_str()) != 0)
                    return std::unexpected(
                        system_error("Le lien " + name + " du paquet de mise à jour ne peut pas être créé"));
                return {};
            }
            default:
                return std::unexpected("Le paquet de mise à jour contient un périphérique, un tube ou une socket : " +
                                       name);
        }
    }

    Status write_file(archive* reader, archive_entry* entry, int folder, const std::string& last,
                      const std::string& name, mode_t mode) {
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits_.max_bytes - std::min(bytes_, limits_.max_bytes))
            return too_large();
        Fd file(::openat(folder, last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            if (errno == EEXIST) return std::unexpected("Le paquet de mise à jour contient deux fois " + name);
            return std::unexpected(
                system_error("Le fichier " + name + " du paquet de mise à jour ne peut pas être écrit"));
        }
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int read = archive_read_data_block(reader, &block, &size, &offset);
            if (read == ARCHIVE_EOF) break;
            if (read != ARCHIVE_OK && read != ARCHIVE_WARN)
                return std::unexpected("Le paquet de mise à jour est endommagé : " + error_of(reader));
            bytes_ += size;
            if (bytes_ > limits_.max_bytes) return too_large();
            // Blocks come in order for a tar archive; a sparse file's holes are written as such.
            const char* data = static_cast<const char*>(block);
            std::size_t written = 0;
            while (written < size) {
                const ssize_t n = ::pwrite(file.get(), data + written, size - written, offset + static_cast<off_t>(written));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0)
                    return std::unexpected(
                        system_error("Le fichier " + name + " du paquet de mise à jour ne peut pas être écrit"));
                written += static_cast<std::size_t>(n);
            }
        }
        if (archive_entry_size_is_set(entry) && ::ftruncate(file.get(), archive_entry_size(entry)) != 0)
            return std::unexpected(system_error(name));
        if (::fchmod(file.get(), mode | 0600) != 0) return std::unexpected(system_error(name));
        return {};
    }

    Status write_hardlink(const Components& parts, const char* target_path) {
        auto target = inside_top(target_path);
        if (!target)
            return std::unexpected("Le paquet de mise à jour contient un lien physique qui sort de son dossier : " +
                                   joined(parts) + " (" + target.error() + ")");
        if (target->empty() || parts.empty())
            return std::unexpected("Le paquet de mise à jour contient un lien physique vers un dossier : " +
                                   joined(parts));
        auto from = open_folder(root_, *target, target->size() - 1, /*create=*/false);
        if (!from)
            return std::unexpected("Le paquet de mise à jour contient un lien physique vers un fichier absent : " +
                                   joined(parts));
        struct stat info{};
        if (::fstatat(from->get(), target->back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            return std::unexpected(
                "Le paquet de mise à jour contient un lien physique vers autre chose que l'un de ses fichiers : " +
                joined(parts));
        auto to = open_folder(root_, parts, parts.size() - 1, /*create=*/true);
        if (!to) return std::unexpected(to.error());
        if (::linkat(from->get(), target->back().c_str(), to->get(), parts.back().c_str(), 0) != 0)
            return std::unexpected(
                system_error("Le lien " + joined(parts) + " du paquet de mise à jour ne peut pas être créé"));
        return {};
    }

    Status too_large() const {
        return std::unexpected("Le paquet de mise à jour se décompresse en plus de " +
                               std::to_string(limits_.max_bytes) + " octets");
    }

    int root_;
    PackageLimits limits_;
    std::optional<std::string> top_;
    std::uint64_t entries_ = 0;
    std::uint64_t bytes_ = 0;
};

// The version the unpacked folder says it is, from its version file.
Result<std::string> unpacked_version(int root) {
    Components parts{"share", "zano-desktop", "version"};
    auto folder = open_folder(root, parts, 2, /*create=*/false);
    Fd file(folder ? ::openat(folder->get(), "version", O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (!file)
        return std::unexpected(std::string("Le paquet de mise à jour n'indique pas sa version (") + kVersionFile + ")");
    std::string text(256, '\0');
    const ssize_t n = ::read(file.get(), text.data(), text.size());
    if (n < 0) return std::unexpected(system_error(kVersionFile));
    text.resize(static_cast<std::size_t>(n));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(text.begin());
    return text;
}

Status check_unpacked(int root, std::string_view expected_version) {
    struct stat info{};
    if (::fstatat(root, kExecutable, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & S_IXUSR) == 0)
        return std::unexpected(std::string("Le paquet de mise à jour n'a pas de programme ") + kExecutable);
    // The signature covers the bytes, not which release they are: an old, validly signed
    // package offered as a newer version would otherwise be installed as a downgrade.
    auto version = unpacked_version(root);
    if (!version) return std::unexpected(version.error());
    auto found = parse_semver(*version);
    auto expected = parse_semver(expected_version);
    if (!found || !expected || compare_semver(*found, *expected, BuildMetadata::TieBreak) != 0)
        return std::unexpected("Le paquet de mise à jour est la version " + *version + ", pas la version proposée " +
                               std::string(expected_version));
    return {};
}

bool under(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    return true;
}

std::string staging_prefix(const fs::path& app_dir) { return "." + app_dir.filename().string() + ".update-"; }

// Folders that an earlier installation left beside the application directory: a half-unpacked
// new version or an old version it had no time to remove.
void remove_leftovers(const fs::path& app_dir) {
    std::error_code error;
    const std::string prefix = staging_prefix(app_dir);
    for (const auto& item : fs::directory_iterator(app_dir.parent_path(), error))
        if (item.path().filename().string().starts_with(prefix)) fs::remove_all(item.path(), error);
}

}  // namespace

fs::path app_dir_of(const fs::path& executable) {
    fs::path folder = executable.parent_path();
    return folder.filename() == "bin" ? folder.parent_path() : folder;
}

Status check_app_dir(const fs::path& app_dir) {
    if (app_dir.empty() || !app_dir.is_absolute() || app_dir == app_dir.root_path())
        return std::unexpected("Le dossier du programme en cours est inconnu : " + app_dir.string());
    if (under(app_dir, "/usr"))
        return std::unexpected("ZANO Desktop a été installé dans " + app_dir.string() +
                               " par le gestionnaire de paquets du système : mettez-le à jour avec apt");
    struct stat info{};
    if (::lstat((app_dir / kVersionFile).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::lstat((app_dir / kExecutable).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(
            "ZANO Desktop ne fonctionne pas depuis un dossier installé à partir de l'archive de publication (" +
            app_dir.string() + " n'a pas de " + kVersionFile + ") : il ne peut pas se mettre à jour lui-même");
    for (const auto& folder : {app_dir, app_dir.parent_path()})
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            return std::unexpected("Le dossier " + folder.string() +
                                   " ne peut pas être modifié par cet utilisateur : " + reason_of(errno));
    return {};
}

UpdateMethod update_method_of(const fs::path& app_dir) {
    // The Debian package installs below /usr, where only the package manager may write.
    if (app_dir.is_absolute() && under(app_dir, "/usr")) return UpdateMethod::SystemPackage;
    return check_app_dir(app_dir) ? UpdateMethod::Replace : UpdateMethod::NewArchive;
}

Status install_package(const fs::path& app_dir, std::string_view expected_version, std::string_view package,
                       const PackageLimits& limits) {
    if (auto usable = check_app_dir(app_dir); !usable) return usable;
    const fs::path parent = app_dir.parent_path();
    remove_leftovers(app_dir);

    std::string staging = (parent / (staging_prefix(app_dir) + "XXXXXX")).string();
    if (!::mkdtemp(staging.data()))
        return std::unexpected(system_error("Le dossier " + parent.string() + " ne peut pas être modifié"));
    std::error_code ignored;
    const auto fail = [&](std::string message) -> Status {
        fs::remove_all(staging, ignored);
        return std::unexpected(std::move(message));
    };
    {
        Fd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!root) return fail(system_error(staging));
        Unpacker unpacker(root.get(), limits);
        if (auto unpacked = unpacker.unpack(package); !unpacked) return fail(unpacked.error());
        if (auto checked = check_unpacked(root.get(), expected_version); !checked) return fail(checked.error());
        // The new folder takes the old one's permissions in place of mkdtemp's 0700.
        struct stat info{};
        if (::stat(app_dir.c_str(), &info) != 0 || ::fchmod(root.get(), (info.st_mode & 0755) | 0700) != 0)
            return fail(system_error(app_dir.string()));
    }

    Fd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return fail(system_error(parent.string()));
    const std::string staging_name = fs::path(staging).filename().string();
    const std::string app_name = app_dir.filename().string();
    if (::renameat2(folder.get(), staging_name.c_str(), folder.get(), app_name.c_str(), RENAME_EXCHANGE) != 0)
        return fail(system_error("La nouvelle version ne peut pas prendre la place de " + app_dir.string()));
    // The old version now sits under the staging name; the running program keeps its open
    // files, and the next installation removes what this one could not.
    fs::remove_all(staging, ignored);
    return {};
}

UpdateMethod SystemUpdater::update_method() { return update_method_of(settings_.app_dir); }

Status SystemUpdater::install_update(const Update& update, std::string_view package) {
    return install_package(settings_.app_dir, update.version, package, settings_.limits);
}

}  // namespace zano::platform::updater
