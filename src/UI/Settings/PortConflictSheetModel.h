#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

namespace wf {

// The port sheet's state: lsof's listing for the transcript API's port (run
// on a worker thread), a new check on request, and the search for a free
// port nearby (16 ports from the configured one, also on a worker), which
// hands the port found to `onSelectFreePort`. A newer check supersedes an
// older one still running. GUI thread.
class PortConflictSheetModel : public QObject {
    Q_OBJECT

public:
    PortConflictSheetModel(std::uint16_t port, std::function<void(std::uint16_t)> onSelectFreePort,
                           QObject* parent = nullptr);

    std::uint16_t port() const { return port_; }
    bool isLoading() const { return loading_; }
    bool isSearching() const { return searching_; }
    // What lsof printed; empty when nobody listens.
    QString lsofOutput() const { return output_; }
    // The note after a search that found no free port; empty otherwise.
    QString suggestion() const { return suggestion_; }

    void reload();
    void proposeFreePort();

    static QString title();
    QString question() const;
    QString commandLine() const;
    QString noListener() const;
    static QString checking();
    static QString outputName();
    static QString recheckName();
    static QString proposeName();
    static QString closeName();

Q_SIGNALS:
    void changed();
    // A listener check or a port search ended.
    void checkFinished();
    void searchFinished();
    // The search found a free port and handed it on: the sheet closes.
    void portChosen();

private:
    std::uint16_t port_;
    std::function<void(std::uint16_t)> onSelectFreePort_;
    int reloadToken_ = 0;
    bool loading_ = true;
    bool searching_ = false;
    QString output_;
    QString suggestion_;
};

} // namespace wf
