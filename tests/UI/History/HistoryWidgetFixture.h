#pragma once

#include "UI/History/HistoryPageModel.h"
#include "UI/History/HistoryPageView.h"
#include "UI/History/HistoryRowDepth.h"
#include "UI/History/HistorySection.h"

#include <QTest>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace wf::test {

// Holds the model of an `OwningHistoryPage`, so it is built before the view
// and goes after it.
struct HistoryPageModelHolder {
    explicit HistoryPageModelHolder(const HistoryPageInputs& inputs)
        : pageModel(inputs) {}
    HistoryPageModel pageModel;
};

// The history page with a model of its own, as the page's assembly builds it.
class OwningHistoryPage : private HistoryPageModelHolder, public HistoryPageView {
public:
    explicit OwningHistoryPage(const HistoryPageInputs& inputs, HistoryRow::Services rows = {})
        : HistoryPageModelHolder(inputs)
        , HistoryPageView(pageModel, std::move(rows)) {}
};

// Waits until `page` shows `count` rows, as a user watches a shown page fill:
// the page sorts and groups its list off the main thread and builds the rows
// when that is done, so the first rows may come after the window is up.
inline ::testing::AssertionResult showsRows(const HistoryPageView& page, qsizetype count) {
    HistorySection* section = page.section();
    if (QTest::qWaitFor([section, count] { return section->visibleRows().size() == count; }, 10000)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the page shows " << section->visibleRows().size() << " rows, not " << count;
}

// The start page's list owning its model.
inline std::unique_ptr<QWidget> startPageHistoryList(const HistoryPageInputs& inputs,
                                                     std::function<void()> onShowAllHistory,
                                                     HistoryRow::Services rows = {}) {
    auto model = std::make_unique<HistoryPageModel>(inputs, std::move(onShowAllHistory));
    std::unique_ptr<QWidget> list(makeStartPageHistoryList(*model, std::move(rows), nullptr));
    model.release()->setParent(list.get());
    return list;
}

// Rows whose opened body is built on `depth`, one model per row, as the
// page's assembly hands them out.
inline HistoryRow::Services openingBodies(HistoryRowDepthInputs depth) {
    return {.decorate = [depth = std::move(depth)](HistoryRow& row) {
        installHistoryRowDepth(row, new HistoryRowDepthModel(row.model(), depth));
    }};
}

} // namespace wf::test
