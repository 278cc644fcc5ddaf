#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace wf {

// Shows a file or folder selected in the user's file manager. GUI thread;
// returns at once, the file manager answers in its own time.
class FileManagerRevealing {
public:
    virtual ~FileManagerRevealing() = default;
    virtual void reveal(const QString& path) = 0;
};

// The desktop's file manager through the session bus
// (org.freedesktop.FileManager1.ShowItems); when no file manager answers
// there, the folder itself is opened with xdg-open.
class FreedesktopFileManagerReveal final : public FileManagerRevealing {
public:
    // Opens a folder without a file manager on the bus; default: xdg-open
    // from PATH, started detached with the path as its one argument.
    using FolderOpener = std::function<bool(const QString& folder)>;

    explicit FreedesktopFileManagerReveal(FolderOpener openFolder = {});

    void reveal(const QString& path) override;

    static bool openWithXdgOpen(const QString& folder);

private:
    std::shared_ptr<FolderOpener> openFolder_;
};

} // namespace wf
