#include "messages/tables.h"

namespace messages {
namespace {

using enum Text;

// The texts of the settings file's errors, the conversions and the folder
// dialog are those Japanese users have always read, half-width katakana
// included; the rest are in ordinary full-width Japanese.
constexpr Entry kEntries[] = {
    {IoFileNotFound, "ﾌｧｲﾙが見つかりません"},
    {IoPathNotFound, "不正なﾌｧｲﾙ名です"},
    {IoTooManyOpenFiles, "ｵｰﾌﾟﾝしたﾌｧｲﾙが多すぎます"},
    {IoAccessDenied, "ﾌｧｲﾙへのｱｸｾｽが拒否されました"},
    {IoSharingViolation, "I/O ｴﾗｰ (32)"},
    {IoReadPastEnd, "ﾌｧｲﾙの末尾以降を読み込みました"},
    {IoDiskFull, "ﾃﾞｨｽｸがいっぱいです"},
    {IoInvalidNumber, "入力値が数値ではありません"},
    {IoSystemDiskFull, "I/O ｴﾗｰ (112)"},
    {IoOther, "I/O ｴﾗｰ ({1})"},
    {NotAnInteger, "'{1}' は整数ではありません"},
    {NotADate, "'{1}' は日付ではありません"},
    {DivisionByZero, "0 による除算"},
    {CannotCreateFolder, "ﾃﾞｨﾚｸﾄﾘを作成することができません"},
    {ResultTooLong, "結果が 4096 文字以上あります"},
    {NoBackup, "バックアップしません: {1}"},
    {NoSettingsFile, "設定ファイルがありません"},
    {ShiftHeld, "Shift キーが押されています"},
    {SettingsWithoutDisplay, "--settings はウィンドウを開きますが、ディスプレイがありません"},
    {NoSourceFolder, "コピー元のフォルダが設定されていません"},
    {NoDestinationFolder, "コピー先のフォルダが設定されていません"},
    {SourceNameInDestination, "コピー先のフォルダ名にコピー元のフォルダ名が含まれています"},
    {DestinationInsideSource, "コピー先のフォルダがコピー元のフォルダの中にあります"},
    {DiskNotMounted, "コピー先のディスクがマウントされていません: {1}"},
    {WaitingForRun, "{1} を使う別のバックアップが終わるのを待っています"},
    {StartingBackup, "バックアップを始めています"},
    {HistoryFolderProgress, "履歴フォルダ {1}: {2} 個のファイル、{3} をコピーしました"},
    {DayFolderProgress, "日付フォルダ {1}: {2} 個のファイル、{3} をコピーしました"},
    {WritingOut, "、ディスクに書き出しています"},
    {StoppedBySignal, "{1} で停止しました: {2} 個のファイルをコピーしました"},
    {CannotCopy, "{1} をコピーできません: {2}"},
    {OneFileNotCopied, "1 個のファイルをコピーできませんでした:"},
    {FilesNotCopied, "{1} 個のファイルをコピーできませんでした:"},
    {CannotHoldBoth, "コピー先には {1} と {2} を同時に置けません"},
    {DestinationFullOne, "{1} がいっぱいです: 1 個のファイルをコピーできませんでした"},
    {DestinationFull, "{1} がいっぱいです: {2} 個のファイルをコピーできませんでした"},
    {NotFound, "ファイルまたはフォルダが見つかりません"},
    {AccessDenied, "アクセスが拒否されました"},
    {NoSpace, "ディスクに空きがありません"},
    {Exists, "同じ名前のファイルがすでにあります"},
    {TooManyLinks, "リンクが多すぎます"},
    {NameTooLong, "ファイル名が長すぎます"},
    {InputOutput, "入出力エラーです"},
    {ReadOnly, "読み取り専用のファイルシステムです"},
    {ChangedWhileCopied, "コピー中にファイルが変更されました"},
    {NotAFile, "ファイルではありません"},
    {CannotUseNotAFile, "{1} を使えません: ファイルではありません。別の場所へ移してから、もう一度実行してください"},
    {CannotLock, "{1} をロックできません: {2}"},
    {CannotUse, "{1} を使えません: {2}"},
    {RemoveIfNoOtherRun, "。ほかのバックアップが実行中でなければ、削除してください"},
    {JournalOfOtherUser,
     "{1} を使えません: 別のユーザーのファイルです。ほかのバックアップが実行中でなければ、削除してください"},
    {NoLocks, "{1} はロックできません ({2}): ほかの実行が残したものがあっても、この実行では削除しません"},
    {LockOfOtherUser, "{1} は別のユーザーのファイルです: ほかの実行が残したものがあっても、この実行では削除しません"},
    {LeftoversRemain, "前の実行が {1} に残したものをすべては削除できませんでした ({2})。次の実行でもう一度試します"},
    {DialogCaption, "ﾃﾞｨﾚｸﾄﾘの選択"},
    {DialogPathLabel, "ﾃﾞｨﾚｸﾄﾘ名(&N):"},
    {DialogFolderListLabel, "ﾃﾞｨﾚｸﾄﾘ(&D):"},
    {DialogFileListLabel, "ﾌｧｲﾙ(&F): (*.*)"},
    {DialogDriveListLabel, "ﾄﾞﾗｲﾌﾞ(&R):"},
    {DialogOk, "OK"},
    {DialogCancel, "ｷｬﾝｾﾙ"},
};

}  // namespace

// The faces the window's layout was drawn for, in the Shift-JIS character set.
const Table kJapanese{"ja", kEntries, "ＭＳ Ｐゴシック", "ＭＳ ゴシック", 128};

}  // namespace messages
