#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace messages {

// Every text the program shows a person or writes to standard error or
// Tarvo.err. The stored files' texts (the run log's refusal) are not here:
// they never change with the language.
enum class Text {
    // The I/O error of a text file, by its code (today's texts of the settings file).
    IoFileNotFound,      // 2
    IoPathNotFound,      // 3
    IoTooManyOpenFiles,  // 4
    IoAccessDenied,      // 5
    IoSharingViolation,  // 32
    IoReadPastEnd,       // 100
    IoDiskFull,          // 101
    IoInvalidNumber,     // 106
    IoSystemDiskFull,    // 112
    IoOther,             // {1}: the code
    // The conversions and the run's own failures.
    NotAnInteger,  // {1}: the text
    NotADate,      // {1}: the text
    DivisionByZero,
    CannotCreateFolder,
    ResultTooLong,
    // Why no backup runs.
    NoBackup,  // {1}: why
    NoSettingsFile,
    ShiftHeld,
    SettingsWithoutDisplay,
    NoSourceFolder,
    NoDestinationFolder,
    SourceNameInDestination,
    DestinationInsideSource,
    DiskNotMounted,  // {1}: the disk's folder
    // The run.
    WaitingForRun,  // {1}: the destination
    StartingBackup,
    HistoryFolderProgress,  // {1}: the folder, {2}: files, {3}: bytes
    DayFolderProgress,      // as HistoryFolderProgress
    WritingOut,             // added to a pass's progress
    ProgressShare,          // added to a pass's progress; {1}: the share done in percent
    TimeLeft,               // added after ProgressShare; {1}: how long
    UnderAMinuteLeft,  // added after ProgressShare
    OneMinute,
    Minutes,  // {1}: how many
    StoppedBySignal,        // {1}: the signal, {2}: files copied
    // Files that could not be copied.
    CannotCopy,  // {1}: the source, {2}: the reason
    OneFileNotCopied,
    FilesNotCopied,  // {1}: how many
    HistoryFolderFailures,  // the error box's heading of a pass; {1}: the folder, {2}: how many
    DayFolderFailures,      // as HistoryFolderFailures
    LastGoodInBox,  // {1}: when, {2}: how long ago
    CannotHoldBoth,  // {1}, {2}: the two names
    DestinationFullOne,  // {1}: the destination
    DestinationFull,     // {1}: the destination, {2}: how many files
    // Reasons of a failed copy, for the errors the program meets often.
    NotFound,
    AccessDenied,
    NoSpace,
    Exists,
    TooManyLinks,
    NameTooLong,
    InputOutput,
    ReadOnly,
    ChangedWhileCopied,
    NotAFile,
    // The program's own files in the destination.
    CannotUseNotAFile,  // {1}: the path
    CannotLock,         // {1}: the path, {2}: the reason
    CannotUse,          // {1}: the path, {2}: the reason
    RemoveIfNoOtherRun,  // added to CannotLock and CannotUse when the file is there
    JournalOfOtherUser,  // {1}: the path
    NoLocks,             // {1}: the destination, {2}: the reason
    LockOfOtherUser,     // {1}: the lock's path
    LeftoversRemain,     // {1}: the destination, {2}: the reason
    // Where the settings come from (installed).
    SettingsFromCurrentDirectory,    // {1}: the folder that holds no Tarvo.txt
    CurrentDirectorySettingsIgnored, // {1}: the settings file read
    // The record of the runs' outcomes, and --status.
    RecordNotWritten,  // {1}: the record, {2}: the reason
    StatusSettings,  // {1}: the settings file, or NoSettingsFile
    StatusSource,  // {1}: the folder
    StatusDestination,  // {1}: the folder
    StatusDiskThere,
    StatusDiskMissing,  // {1}: the disk's folder
    StatusLastRun,  // {1}: when, {2}: the exit code, {3}: the outcome
    NoDisplay,  // {1}: the display
    NoWindowProgram,  // {1}: the window's program, {2}: why
    StatusNoRun,
    StatusRecordUnreadable,  // {1}: the record's file, {2}: why
    OutcomeClean,
    OutcomeOneNotCopied,
    OutcomeNotCopied,  // {1}: how many
    OutcomeFailed,
    OutcomeRefused,
    OutcomeStopped,
    OutcomeOther,
    StatusHistoryPass,  // {1}: the folder, {2}: files, {3}: copied, {4}: not copied, {5}: bytes
    StatusDayPass,  // as StatusHistoryPass
    StatusLastGood,  // {1}: when, {2}: how long ago
    StatusNoGoodBackup,
    OneDay,
    Days,  // {1}: how many
    OneHour,
    Hours,  // {1}: how many
    StatusTooOld,  // {1}: the days of --max-age
    StatusFolders,
    StatusNoFolders,
    StatusFolderFilled,  // {1}: the folder, {2}: when
    StatusFolderUnknown,  // {1}: the folder
    StatusTimerOn,  // {1}: when
    StatusTimerOnNoNext,
    StatusTimerOff,
    StatusTimerMissing,
    StatusTimerUnknown,
    // The notification of an unattended run that did not end well.
    NoticeDiskMissing,
    NoticeOneNotCopied,
    NoticeNotCopied,  // {1}: how many
    NoticeFailed,
    NoticeLastGood,  // {1}: how long ago
    NoticeNoGoodBackup,
    LessThanAnHour,
    LastGoodLongAgo,  // {1}: the destination, {2}: how long ago
    // The folder dialog.
    DialogCaption,
    DialogPathLabel,
    DialogFolderListLabel,
    DialogFileListLabel,
    DialogDriveListLabel,
    DialogOk,
    DialogCancel,
    Count
};

// One language's texts. A table lists every Text once; {1}, {2}, ... stand
// for the values filled in. Adding a language is adding a table to the list
// in catalog.cpp.
struct Entry {
    Text id;
    const char* text;  // UTF-8
};
struct Table {
    const char* language;  // ISO 639
    std::span<const Entry> entries;
    // The window's faces where its layout was drawn for them; empty for the
    // system's dialog face and its fixed-pitch one.
    const char* window_face;
    const char* fixed_face;
    int windows_charset;  // the character set the faces are asked for with on Windows
};

// Every table, English first: the language of every user without a table.
std::span<const Table* const> tables();

// Chooses the table of a language by its ISO 639 code, English where there
// is none; without a choice the first text takes the user's language.
void use_language(std::string_view language);
const Table& current();

// The text of `id` in the chosen language, with its values filled in.
std::string text(Text id, std::initializer_list<std::string_view> values = {});

// The reason of a failed operation: the catalog's text for the common errors,
// else the system's own text, in English unless the user's language is the one chosen.
std::string error_text(int os_error);

}  // namespace messages
