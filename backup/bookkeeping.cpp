#include "backup/bookkeeping.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "backup/tree_copy.h"
#include "messages/messages.h"
#include "platform/filesystem.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/temporary_name.h"
#include "settings/errors.h"

namespace backup {
namespace {

using platform::Folder;

// The lock file's note, one line each: what the last run on the destination
// left. "ended cleanly" after a run that left nothing of its own but perhaps
// a partial tree; "filling" while a run works, naming each folder it fills
// and the temporary name it fills a new one under. An earlier version wrote
// "running" and named no folder.
constexpr char kEndedCleanly[] = "ended cleanly";
constexpr char kFilling[] = "filling";
constexpr char kFills[] = "fills ";
constexpr char kPartial[] = "partial ";

struct Note {
    bool ended_cleanly = false;
    bool names_folders = false;
    std::vector<std::pair<std::string, std::string>> fills;  // folder, temporary name
    std::string partial;

    static Note parse(const std::string& text) {
        Note note;
        std::istringstream in(text);
        std::string line;
        if (!std::getline(in, line)) return note;
        note.ended_cleanly = line == kEndedCleanly;
        note.names_folders = note.ended_cleanly || line == kFilling;
        while (std::getline(in, line)) {
            if (line.starts_with(kFills)) {
                const std::string rest = line.substr(sizeof kFills - 1);
                const auto space = rest.find(' ');
                if (space != std::string::npos) note.fills.emplace_back(rest.substr(0, space), rest.substr(space + 1));
            } else if (line.starts_with(kPartial)) {
                note.partial = line.substr(sizeof kPartial - 1);
            }
        }
        return note;
    }
};

// A name the note may give for a temporary of the program's in the root:
// never a path, never anything but a temporary.
bool is_temporary_name(const std::string& name) {
    return name.starts_with(platform::kTemporaryPrefix) && name.find_first_of("/\\") == std::string::npos;
}

std::string path_in(const std::string& root, const char* name) {
    return platform::join_path(platform::without_trailing_separator(root), name);
}

[[noreturn]] void refuse_not_a_file(const std::string& root, const char* name) {
    throw settings::Error(messages::text(messages::Text::CannotUseNotAFile, {path_in(root, name)}));
}

// A file of the program's own that this user may not write or make: one
// left by another user, or made read-only, is in the way.
[[noreturn]] void refuse(const std::string& root, const char* name, int error, bool there) {
    using messages::Text;
    throw settings::Error(
        messages::text(name == std::string(kLockFileName) ? Text::CannotLock : Text::CannotUse,
                       {path_in(root, name), messages::error_text(error)}) +
        (there ? messages::text(Text::RemoveIfNoOtherRun) : ""));
}

bool is_folder_in(const Folder& root, const std::string& name) {
    Folder folder;
    return folder.open_unplaced(root, name) == 0;
}

}  // namespace

// The journal: entries ending in a zero byte. An entry "@IDENTITY" tells the
// identity of the file the next entry names; an empty entry marks the next
// one as withdrawn. Paths never begin with "@": they begin with a pass folder.
int Journal::record(const std::string& entry, const std::string& identity) {
    const std::lock_guard lock(mutex_);
    if (open_error_ < 0) {
        open_error_ = file_.open_own(root_, kJournalName, true);
        // One put there by another user meanwhile is not written in.
        if (!open_error_ && !file_.belongs_to_user()) open_error_ = platform::kNotAFile;
        if (!open_error_) open_error_ = file_.truncate(0);
        if (open_error_) file_.close();
    }
    if (open_error_) return open_error_;
    // One write, so that a kill never parts the identity from its entry.
    const std::string record = (identity.empty() ? std::string() : "@" + identity + std::string(1, '\0')) + entry;
    return file_.write(record.c_str(), record.size() + 1);
}

// An empty entry marks the next one as withdrawn.
void Journal::withdraw(const std::string& entry) {
    const std::lock_guard lock(mutex_);
    const std::string withdrawn = std::string(1, '\0') + entry;
    if (open_error_ == 0) file_.write(withdrawn.c_str(), withdrawn.size() + 1);
}

void Journal::clear() {
    const std::lock_guard lock(mutex_);
    // Only a journal this run wrote: one it could not open stays for the next.
    if (open_error_ != 0) return;
    file_.close();
    open_error_ = -1;
    root_.remove_file(kJournalName);
}

int Journal::recover(const Folder& root, const std::string& keep) {
    platform::File file;
    if (const int error = file.open_own(root, kJournalName, false))
        return platform::is_not_found(error) ? 0 : error;
    if (!file.belongs_to_user()) return platform::kNotAFile;  // names another user chose
    std::string text;
    char buffer[65536];
    for (std::size_t got = 0; file.read(buffer, sizeof buffer, got) == 0 && got > 0;) text.append(buffer, got);
    file.close();
    // Entries end in a zero byte: one cut short by a crash is passed over.
    std::vector<std::pair<std::string, std::string>> entries;  // path, identity
    bool withdrawing = false;
    std::string identity;
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        std::string entry = text.substr(start, end - start);
        if (entry.empty()) {
            withdrawing = true;
        } else if (entry.starts_with('@')) {
            identity = entry.substr(1);
        } else if (withdrawing) {
            withdrawing = false;
            const auto it = std::find_if(entries.rbegin(), entries.rend(),
                                         [&](const auto& listed) { return listed.first == entry; });
            if (it != entries.rend()) entries.erase(std::next(it).base());
        } else {
            entries.emplace_back(std::move(entry), std::exchange(identity, {}));
        }
    }
    int first_error = 0;
    for (const auto& [entry, identity_of_file] : entries) {
        if (!keep.empty() && entry == keep) continue;
        const std::string name = platform::name_part(entry);
        Folder folder;
        if (!name.starts_with(platform::kTemporaryPrefix) || folder.open_below(root, platform::folder_part(entry)) != 0)
            continue;
        // What stands at the name is removed only when it is what was written
        // down: in a folder others may change, it may be this user's data.
        if (const int error = folder.remove_temporary(name, identity_of_file);
            error && !platform::is_not_found(error) && !first_error)
            first_error = error;
    }
    if (!first_error) root.remove_file(kJournalName);
    return first_error;
}

bool is_pass_folder_name(const std::string& name) {
    const std::size_t digits = name.starts_with('-') ? 1 : 0;
    return name.size() >= digits + 4 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(digits), name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

int sweep_leftovers(const Folder& root, const std::vector<std::string>& folders, const std::string& keep) {
    // The journal first: what it names it tells from anything put at the
    // name, even in folders that others may change, where the sweep by name
    // must leave what it finds.
    int first_error = Journal::recover(root, keep);
    const auto note = [&first_error](int error) {
        if (!first_error) first_error = error;
    };
    note(root.remove_stale_temporaries(false, keep));
    for (const std::string& name : folders) {
        Folder folder;
        if (const int error = folder.open_below(root, name)) {
            // Gone, or not a folder (a link in its place): nothing of a run's there.
            if (!platform::is_not_found(error) && !platform::is_not_a_folder(error)) note(error);
            continue;
        }
        note(folder.remove_stale_temporaries(true));
    }
    return first_error;
}

Destination::Destination(const std::string& root_path, const WaitNotice& on_wait, const Notice& notice,
                         const std::function<bool()>& stop_requested)
    : root_path_(root_path) {
    if (!platform::directory_exists(root_path)) {
        try {
            force_directories(root_path);
        } catch (const settings::CreateDirectoryError&) {
            return;
        }
    }
    if (root_.open(root_path) != 0) return;  // left to the copy, which reports it
    // Before anything is written: a journal that is not a file, or that
    // this user cannot write or did not write, refuses the run. One of
    // another user's could name any file of this user's.
    {
        platform::File journal;
        const int error = journal.open_own(root_, kJournalName, false);
        if (error == platform::kNotAFile) refuse_not_a_file(root_path, kJournalName);
        if (error && !platform::is_not_found(error)) refuse(root_path, kJournalName, error, true);
        if (!error && !journal.belongs_to_user()) {
            throw settings::Error(
                messages::text(messages::Text::JournalOfOtherUser, {path_in(root_path, kJournalName)}));
        }
    }

    bool waited = false;
    int error = 0;
    do {
        error = lock_.take(
            root_, kLockFileName,
            [&] {
                if (!waited && on_wait) on_wait();
                waited = true;
            },
            stop_requested);
    } while (platform::is_interrupted(error) && !(stop_requested && stop_requested()));
    if (platform::is_interrupted(error)) return;
    if (error == platform::kNotAFile) refuse_not_a_file(root_path, kLockFileName);
    if (platform::is_lock_unsupported(error)) {
        // Another run may be working here: nothing is swept, nothing kept for later.
        if (notice)
            notice(messages::text(messages::Text::NoLocks, {root_path, messages::error_text(error)}));
        return;
    }
    if (error) refuse(root_path, kLockFileName, error, root_.has_entry(kLockFileName));
    locked_ = true;
    journal_ = std::make_unique<Journal>(root_);
    if (!lock_.belongs_to_user()) {
        // Its note may have been written by anyone who can write the
        // destination folder: the run acts on none of it and leaves it as it
        // is, for its owner's runs. Its own journal is cleared all the same.
        if (notice)
            notice(messages::text(messages::Text::LockOfOtherUser, {path_in(root_path, kLockFileName)}));
        Journal::recover(root_);
        return;
    }
    trusted_ = true;
    // In a folder another user may change, a partial tree may be this user's
    // history folder renamed: none is kept or taken over.
    resumes_ = !root_.others_may_change();

    const Note note = Note::parse(lock_.note());
    if (note.ended_cleanly) {
        if (resumes_ && is_temporary_name(note.partial) && is_folder_in(root_, note.partial)) partial_ = note.partial;
        return;
    }
    // A run cut short: the folders it named are swept, or, when it named
    // none, every history and day folder. The newest partial tree it left
    // stays to be resumed.
    std::vector<std::string> folders;
    std::vector<std::string> partials;
    if (is_temporary_name(note.partial)) partials.push_back(note.partial);
    if (note.names_folders) {
        for (const auto& [folder, temporary] : note.fills) {
            if (is_pass_folder_name(folder)) folders.push_back(folder);
            if (is_temporary_name(temporary)) partials.push_back(temporary);
        }
    } else {
        std::vector<platform::FolderEntry> entries;
        root_.list(entries);
        for (const platform::FolderEntry& entry : entries)
            if (entry.kind == platform::EntryKind::Folder && is_pass_folder_name(entry.name))
                folders.push_back(entry.name);
        partials.clear();  // an earlier version's temporaries are not resumed
    }
    if (!resumes_) partials.clear();
    for (auto it = partials.rbegin(); it != partials.rend(); ++it) {
        if (is_folder_in(root_, *it)) {
            partial_ = *it;
            break;
        }
    }
    if (const int swept = sweep_leftovers(root_, folders, partial_); swept != 0) {
        // What stays is looked for again by the next run.
        left_over_ = true;
        for (const std::string& folder : folders) fills_.emplace_back(folder, std::string());
        if (notice)
            notice(messages::text(messages::Text::LeftoversRemain, {root_path, messages::error_text(swept)}));
    }
}

std::string Destination::fresh_temporary_name() const {
    std::string name;
    do name = platform::new_temporary_name();
    while (root_.has_entry(name));
    return name;
}

PassBooks Destination::begin_pass(const std::string& folder) {
    if (!locked_) return {};
    if (!trusted_) return {journal_.get(), {}, {}, false};
    PassBooks books{journal_.get(), fresh_temporary_name(), partial_, resumes_};
    // A folder named once: one left unswept is filled again, say.
    std::erase_if(fills_, [&](const auto& fill) { return fill.first == folder; });
    fills_.emplace_back(folder, books.new_name);
    lock_.set_note(note_text(true));
    return books;
}

void Destination::end_pass(const PassBooks& books, const PassOutcome& outcome) {
    if (!trusted_) return;
    if (outcome.adopted) partial_.clear();
    if (outcome.temporaries_left) left_over_ = true;
    if (outcome.partial_left) {
        // Only the newest partial tree is kept.
        if (!partial_.empty() && root_.remove_tree(partial_) != 0) left_over_ = true;
        partial_ = books.new_name;
    }
}

void Destination::end_run() {
    if (trusted_) lock_.set_note(note_text(left_over_));
}

std::string Destination::note_text(bool running) const {
    std::string text = std::string(running ? kFilling : kEndedCleanly) + "\n";
    if (running)
        for (const auto& [folder, temporary] : fills_)
            text += kFills + folder + " " + (temporary.empty() ? "-" : temporary) + "\n";
    if (!partial_.empty()) text += kPartial + partial_ + "\n";
    return text;
}

}  // namespace backup
