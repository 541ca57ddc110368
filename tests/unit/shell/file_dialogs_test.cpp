// The desktop dialogs of the two pick commands, driven like a user would:
// the test finds the open dialog, chooses, and accepts or cancels it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

#include "shell/qt_file_dialogs.h"
#include "support/temp_dir.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

// QApplication keeps references to argc and argv, so both are static and stay valid as long as the
// object. The instance is built on the first call, returned by later ones and not deleted, because
// a process may hold just one.
QApplication& app() {
    static int argc = 1;
    static char name[] = "file_dialogs_test";
    static char* argv[] = {name, nullptr};
    // Qt picks its platform plugin while QApplication is constructed, so this must come before the
    // next line. With offscreen the dialogs need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// Once the modal dialog is open, hands it to `act`.
void when_dialog_opens(std::function<void(QFileDialog&)> act) {
    // The pick call does not return until its dialog closes, so the user's part is scheduled
    // beforehand. The ticks arrive through the event loop that the dialog itself runs.
    auto* timer = new QTimer(&app());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // Stopping first keeps act to a single run. The timer is emitting its own signal here,
            // so deletion is deferred.
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        }
    });
    timer->start();
}

}  // namespace

TEST(FileDialogs, FolderDialogAnswersTheChosenFolderOrNothing) {
    app();
    quorvel::testing::TempDir temp;
    fs::create_directories(temp.path() / "notes");
    QString title;
    when_dialog_opens([&](QFileDialog& d) {
        title = d.windowTitle();
        d.setDirectory(QString::fromStdString(temp.path().string()));
        d.selectFile(QString::fromStdString((temp.path() / "notes").string()));
        // accept() is protected in QFileDialog but public in QDialog; the virtual call still
        // reaches the QFileDialog version.
        static_cast<QDialog&>(d).accept();
    });
    EXPECT_EQ(shell::pick_folder_dialog("Choose wiki folder"), (temp.path() / "notes").string());
    EXPECT_EQ(title, "Choose wiki folder");

    when_dialog_opens([](QFileDialog& d) { d.reject(); });
    EXPECT_EQ(shell::pick_folder_dialog("Choose wiki folder"), std::nullopt);
}

TEST(FileDialogs, FilesDialogOffersTheMarkdownFilterAndAnswersFullPaths) {
    app();
    quorvel::testing::TempDir temp;
    std::ofstream(temp.path() / "a.md") << "a";
    std::ofstream(temp.path() / "b.markdown") << "b";
    QStringList filters;
    when_dialog_opens([&](QFileDialog& d) {
        filters = d.nameFilters();
        d.setDirectory(QString::fromStdString(temp.path().string()));
        // Several names go into the file name field quoted and separated by spaces, and are
        // resolved against the directory set above.
        d.selectFile("\"a.md\" \"b.markdown\"");
        static_cast<QDialog&>(d).accept();
    });
    const WindowHost::FileFilter markdown{"Markdown", {"md", "markdown"}};
    auto files = shell::pick_files_dialog("Choose markdown files", markdown);
    // Sorted so that the comparison does not depend on the order in which the dialog lists its
    // choices.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{(temp.path() / "a.md").string(), (temp.path() / "b.markdown").string()}));
    EXPECT_EQ(filters, QStringList{"Markdown (*.md *.markdown)"});

    when_dialog_opens([](QFileDialog& d) { d.reject(); });
    EXPECT_TRUE(shell::pick_files_dialog("Choose markdown files", markdown).empty());
}
