/*
 * Supplies the English table, kEnglish: a constant array of Text ids with UTF-8 patterns, tagged
 * "en", with empty face names and the Windows character-set value 1. Because catalog.cpp lists it
 * first, table_of returns it for every language code without a table of its own, so these texts
 * also serve any user whose language has none. The array is constant-initialized, so it is ready
 * before any thread reads it.
 */
#include "messages/tables.h"

namespace messages {
namespace {

using enum Text;

// text() walks this array in order and keeps the last entry whose id matches, so the order here
// matters only if an id appeared twice. In a pattern, {1} to {9} take the call's values in order:
// CannotCopy with "a.txt" and "Permission denied" gives "cannot copy a.txt: Permission denied". A
// placeholder beyond the values given stays as written, so HistoryFolderProgress called with two
// values keeps "{3}". Any other brace or parenthesis, such as "(*.*)", passes through unchanged.
// An id with no entry here renders as an empty string.
constexpr Entry kEntries[] = {
    {IoFileNotFound, "The file was not found"},
    {IoPathNotFound, "The file name is not valid"},
    {IoTooManyOpenFiles, "Too many files are open"},
    {IoAccessDenied, "Access to the file was denied"},
    {IoSharingViolation, "The file is in use by another program (I/O error 32)"},
    {IoReadPastEnd, "Read past the end of the file"},
    {IoDiskFull, "The disk is full"},
    {IoInvalidNumber, "The input is not a number"},
    {IoSystemDiskFull, "The disk is full (I/O error 112)"},
    {IoOther, "I/O error ({1})"},
    {NotAnInteger, "'{1}' is not a whole number"},
    {NotADate, "'{1}' is not a date"},
    {DivisionByZero, "Division by zero (History is 0)"},
    {CannotCreateFolder, "The folder cannot be created"},
    {ResultTooLong, "The result is 4096 characters or longer"},
    {NoBackup, "no backup: {1}"},
    {NoSettingsFile, "no settings file"},
    {ShiftHeld, "Shift is held down"},
    {SettingsWithoutDisplay, "--settings opens the window, and there is no display"},
    {NoSourceFolder, "no source folder is set"},
    {NoDestinationFolder, "no destination folder is set"},
    {SourceNameInDestination, "the source folder's name stands inside the destination folder's"},
    {DestinationInsideSource, "the destination folder lies inside the source folder"},
    {DiskNotMounted, "the destination's disk is not mounted: {1}"},
    {WaitingForRun, "waiting for another run on {1} to end"},
    {StartingBackup, "starting the backup"},
    {HistoryFolderProgress, "history folder {1}: {2} files, {3} copied"},
    {DayFolderProgress, "day folder {1}: {2} files, {3} copied"},
    {WritingOut, ", writing them out to the disk"},
    {StoppedBySignal, "stopped by {1} after copying {2} files"},
    {CannotCopy, "cannot copy {1}: {2}"},
    {OneFileNotCopied, "1 file could not be copied:"},
    {FilesNotCopied, "{1} files could not be copied:"},
    {CannotHoldBoth, "the destination cannot hold both {1} and {2}"},
    {DestinationFullOne, "{1} is full: 1 file was not copied"},
    {DestinationFull, "{1} is full: {2} files were not copied"},
    {NotFound, "No such file or directory"},
    {AccessDenied, "Permission denied"},
    {NoSpace, "No space left on device"},
    {Exists, "File exists"},
    {TooManyLinks, "Too many links"},
    {NameTooLong, "File name too long"},
    {InputOutput, "Input/output error"},
    {ReadOnly, "Read-only file system"},
    {ChangedWhileCopied, "it changed while it was copied"},
    {NotAFile, "it is not a file"},
    {CannotUseNotAFile, "cannot use {1}: it is not a file; move it away and run again"},
    {CannotLock, "cannot lock {1}: {2}"},
    {CannotUse, "cannot use {1}: {2}"},
    {RemoveIfNoOtherRun, "; remove it if no other backup is running"},
    {JournalOfOtherUser, "cannot use {1}: it belongs to another user; remove it if no other backup is running"},
    {NoLocks, "{1} gives no locks ({2}): this run removes nothing that another run may have left there"},
    {LockOfOtherUser, "{1} belongs to another user: this run removes nothing that another run may have left there"},
    {LeftoversRemain, "what an earlier run left in {1} could not all be removed ({2}); the next run tries again"},
    {DialogCaption, "Select a Folder"},
    {DialogPathLabel, "Folder &name:"},
    {DialogFolderListLabel, "Fol&ders:"},
    {DialogFileListLabel, "&Files: (*.*)"},
    {DialogDriveListLabel, "D&rives:"},
    {DialogOk, "OK"},
    {DialogCancel, "Cancel"},
};

}  // namespace

// The system's dialog faces, with the default character set.
const Table kEnglish{"en", kEntries, "", "", 1};

}  // namespace messages
