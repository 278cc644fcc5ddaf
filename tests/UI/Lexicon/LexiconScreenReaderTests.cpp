// Runs under scripts/with-desktop with a private session bus and the
// accessibility bus on it, as a desktop with a screen reader running: Qt's
// accessibility is on while the section and its rows are built. The
// dictionaries and their entries are list items of named lists, also once a
// list was rebuilt (a switch turned, a search typed).
#include "Bootstrap/PageSettingHandles.h"
#include "Lexicon/HunspellSpellChecker.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Lexicon/LexiconFixtures.h"
#include "UI/Lexicon/LexiconLibrariesPageView.h"
#include "UI/Lexicon/LexiconPageView.h"
#include "UI/Lexicon/LexiconRows.h"
#include "UI/Lexicon/LexiconSectionView.h"
#include "support/AccessibilityBus.h"
#include "support/AccessibilityWalk.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace wf {
namespace {

using test::entry;
using test::library;

// What a screen reader hears of `row`: its role, its name and the name of
// the list it is an item of; one line per fault.
QStringList listItemProblems(QWidget* row, const QString& name, const QString& listName) {
    QStringList problems;
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(row);
    if (item == nullptr) {
        return {name + QStringLiteral(": no interface")};
    }
    if (item->role() != QAccessible::ListItem) {
        problems << name + QStringLiteral(": role %1").arg(static_cast<int>(item->role()));
    }
    if (item->text(QAccessible::Name) != name) {
        problems << name + QStringLiteral(": named ") + item->text(QAccessible::Name);
    }
    QAccessibleInterface* list = item->parent();
    while (list != nullptr && list->role() != QAccessible::List) {
        list = list->parent();
    }
    if (list == nullptr) {
        problems << name + QStringLiteral(": outside a list");
    } else if (list->text(QAccessible::Name) != listName) {
        problems << name + QStringLiteral(": in the list ") + list->text(QAccessible::Name);
    }
    return problems;
}

// What the screen reader is told of the rows, as it is told: every
// accessibility event about a row, with the role the row had in it.
struct HeardRows {
    static QStringList& heard() {
        static QStringList lines;
        return lines;
    }
    static QAccessible::UpdateHandler& bridge() {
        static QAccessible::UpdateHandler handler = nullptr;
        return handler;
    }
    static void listen(QAccessibleEvent* event) {
        QObject* object = event->object();
        if (qobject_cast<LexiconEntryRow*>(object) != nullptr ||
            qobject_cast<LexiconLibraryRow*>(object) != nullptr) {
            QAccessibleInterface* told = event->accessibleInterface();
            if (told != nullptr && told->role() != QAccessible::ListItem) {
                heard() << QStringLiteral("%1 as role %2 (event %3)")
                               .arg(object->objectName())
                               .arg(static_cast<int>(told->role()))
                               .arg(static_cast<int>(event->type()));
            }
        }
        if (bridge() != nullptr) {
            bridge()(event);
        }
    }
};

struct LexiconScreenReaderTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000))
            << "the accessibility bus did not come up";
        HeardRows::heard().clear();
        HeardRows::bridge() = QAccessible::installUpdateHandler(&HeardRows::listen);
    }
    void TearDown() override {
        QAccessible::installUpdateHandler(HeardRows::bridge());
        EXPECT_TRUE(HeardRows::heard().isEmpty()) << "rows announced as something else than list items:\n"
                                                  << HeardRows::heard().join('\n').toStdString();
    }

    // The section over `libraries`, shown on the display.
    void show(std::vector<LexiconLibrary> libraries) {
        world = std::make_unique<test::LexiconWorld>(std::move(libraries));
        model = std::make_unique<LexiconSectionModel>(
            lexiconLibrariesPort(*world->store), LexiconNavigation::over(path),
            LexiconBackendSources{world->health.get(), lexiconPromptStyleHandles(*world->settings)},
            std::make_shared<HunspellSpellChecker>());
        view = std::make_unique<LexiconSectionView>(*model, views);
        view->setWindowTitle(QStringLiteral("Wörterbücher"));
        view->resize(1000, 700);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 10000));
    }

    const LexiconLibrary& lib(int index) const {
        return world->store->libraries()[static_cast<std::size_t>(index)];
    }

    std::unique_ptr<test::LexiconWorld> world;
    std::vector<QUuid> path;
    std::unique_ptr<LexiconSectionModel> model;
    LexiconViewMakers views;
    std::unique_ptr<LexiconSectionView> view;
};

TEST_F(LexiconScreenReaderTest, DictionariesAndEntriesAreNamedItemsOfTheirLists) {
    show({library(QStringLiteral("Kubernetes"), {entry("kubectl"), entry("Kubelet", false), entry("etcd")}),
          test::builtIn(QStringLiteral("Eingebaut A"), {entry("Xcode")})});

    for (int i = 0; i < 2; ++i) {
        LexiconLibraryRow* row = view->rootPage()->row(lib(i).id);
        ASSERT_NE(row, nullptr);
        const QStringList problems = listItemProblems(row, lib(i).name, QStringLiteral("Wörterbücher"));
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    }

    view->navigation().push(lib(0).id);
    QApplication::processEvents();
    auto* page = qobject_cast<LexiconPageView*>(view->topContent());
    ASSERT_NE(page, nullptr);
    const auto entriesHeard = [page](const QStringList& terms) {
        const QList<LexiconEntryRow*> rows = page->rows();
        EXPECT_EQ(rows.size(), terms.size());
        for (qsizetype i = 0; i < rows.size() && i < terms.size(); ++i) {
            const QStringList problems = listItemProblems(rows[i], terms[i], QStringLiteral("Einträge"));
            EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        }
    };
    entriesHeard({"etcd", "kubectl", "Kubelet"});
    const QStringList tree = test::accessibleTreeProblems(view.get());
    EXPECT_TRUE(tree.isEmpty()) << tree.join('\n').toStdString();

    // A switch turned rebuilds the list under the listening screen reader.
    page->rows()[2]->enableSwitch()->click();
    QApplication::processEvents();
    ASSERT_TRUE(lib(0).entries[1].isEnabled);
    entriesHeard({"etcd", "kubectl", "Kubelet"});

    // So does a search.
    QTest::keyClicks(page->searchField()->field(), QStringLiteral("kube"));
    ASSERT_TRUE(QTest::qWaitFor([page] { return page->rows().size() == 2; }, 5000));
    entriesHeard({"kubectl", "Kubelet"});
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    return wf::test::runTestsOnAccessibilityBus(argc, argv);
}
