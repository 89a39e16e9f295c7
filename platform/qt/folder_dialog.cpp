/*
 * Builds a folder picker from a path field, a folder tree over a QFileSystemModel, a greyed list
 * of the shown folder's files and a combo of mounted volumes. The start, a tree click and a volume
 * choice all go through show_folder, which records the folder in shown_, fills the path field and
 * file list and selects the matching volume. Because the model loads folders in the background,
 * reveal_shown_folder is tried again when a folder on shown_'s path finishes loading and when the
 * dialog is first shown, and the tree is scrolled again after sorting. What the caller gets back
 * is only the path field's text.
 */
#include "platform/qt/folder_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>
#include <QTimer>
#include <QTreeView>

#include "messages/messages.h"

namespace platform::qt {
namespace {

using messages::Text;

QLabel* buddy_label(const std::string& caption, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(caption), parent);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

QString start_folder_for(const std::string& start) {
    const QString path = QString::fromStdString(start);
    // An empty or relative start cannot be walked upward, so the process's current directory is
    // used.
    if (path.isEmpty() || QDir::isRelativePath(path)) return QDir::currentPath();
    // The nearest folder at or above the start that can be opened.
    QString folder = QDir::cleanPath(path);
    // Each step takes the parent path, e.g. /home/a/missing/x, then /home/a/missing, then /home/a,
    // until a readable folder or the root is reached; the root is returned even when it cannot be
    // read.
    while (folder != QStringLiteral("/") && !(QFileInfo(folder).isDir() && QFileInfo(folder).isReadable()))
        folder = QFileInfo(folder).path();
    return folder;
}

FolderDialog::FolderDialog(const std::string& start, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromStdString(messages::text(Text::DialogCaption)));

    path_field_ = new QLineEdit(this);
    path_field_->setObjectName(QStringLiteral("path"));

    model_ = new QFileSystemModel(this);
    // Folders only, hidden ones included, without . and .., so the tree never lists files.
    model_->setFilter(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    model_->setRootPath(QStringLiteral("/"));
    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("folders"));
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    // Only the name column stays; the size, type and date columns are hidden.
    for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);

    files_ = new QListWidget(this);
    files_->setObjectName(QStringLiteral("files"));
    files_->setEnabled(false);  // shown greyed: only folders are picked here

    drives_ = new QComboBox(this);
    drives_->setObjectName(QStringLiteral("drives"));
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady()) drives_->addItem(volume.rootPath());

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QString::fromStdString(messages::text(Text::DialogOk)), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QString::fromStdString(messages::text(Text::DialogCancel)), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(buddy_label(messages::text(Text::DialogPathLabel), path_field_, this), 0, 0, 1, 2);
    grid->addWidget(path_field_, 1, 0, 1, 2);
    grid->addWidget(buddy_label(messages::text(Text::DialogFolderListLabel), tree_, this), 2, 0);
    grid->addWidget(buddy_label(messages::text(Text::DialogFileListLabel), files_, this), 2, 1);
    grid->addWidget(tree_, 3, 0);
    grid->addWidget(files_, 3, 1);
    grid->addWidget(buddy_label(messages::text(Text::DialogDriveListLabel), drives_, this), 4, 0);
    grid->addWidget(drives_, 5, 0);
    grid->addWidget(buttons, 5, 1);
    resize(520, 380);

    connect(tree_, &QTreeView::clicked, this,
            [this](const QModelIndex& index) { show_folder(model_->filePath(index)); });
    connect(drives_, &QComboBox::activated, this, [this](int i) { show_folder(drives_->itemText(i)); });

    // The model reads folders in the background: follow the shown one as it arrives.
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        // Loads arrive folder by folder, so a loaded folder that is a prefix of shown_ may now
        // give shown_'s row, or one closer to it, an index.
        if (shown_.startsWith(loaded)) reveal_shown_folder();
    });
    // Sorting the loaded rows moves them after the scroll.
    connect(model_, &QAbstractItemModel::layoutChanged, this, [this] { tree_->scrollTo(tree_->currentIndex()); });

    show_folder(start_folder_for(start));
}

void FolderDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Scrolling needs the laid-out view.
    QTimer::singleShot(0, this, [this] { reveal_shown_folder(); });
}

void FolderDialog::reveal_shown_folder() {
    const QModelIndex index = model_->index(shown_);
    if (!index.isValid()) return;
    // Every ancestor is expanded first, so the selected row is visible in the tree.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) tree_->expand(parent);
    tree_->setCurrentIndex(index);
    tree_->expand(index);
    tree_->scrollTo(index);
}

// Returned as typed, with no check that it exists or is a folder.
QString FolderDialog::path() const { return path_field_->text(); }

void FolderDialog::show_folder(const QString& folder) {
    shown_ = folder;
    path_field_->setText(folder);
    reveal_shown_folder();
    files_->clear();
    files_->addItems(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name));
    for (int i = 0; i < drives_->count(); ++i)
        if (folder.startsWith(drives_->itemText(i))) drives_->setCurrentIndex(i);  // the longest root wins
}

}  // namespace platform::qt
