// The main window's controls: each is found by its name, is of its kind, sits on its page and
// shows its caption; the controls without a name show their captions too; the lists hold their
// items; the timers have their intervals; a started window shows the grid header.
//
// Every table is checked to the end and all differences are reported together.

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QtTest>
#include <optional>

#include "tests/gui/gui_support.h"

namespace kv::test {

using console::TForm1;

namespace {

// Checks the TForm1 window by building it through a ProgramFolder setup, walking an array of
// expectations and collecting each mismatch as a line of text, which ReportAll turns into one
// failure. Kind selects, through matching switches in IsKind and TextOf, the Qt class an object
// must cast to and the property that counts as its caption. Tab pages have no class of their own,
// so TabTitle recognises one by its parent being the QStackedWidget inside a QTabWidget; PageOf
// and PageTitled build on that to place controls on pages. IsKind must pass before TextOf is
// called, because TextOf casts without a null check.
enum class Kind {
    CheckBox,
    RadioButton,
    Button,
    LineEdit,
    ComboBox,
    Label,
    GroupBox,
    Page,
    Action,
    TrayIcon
};

// Supplies the words used in failure messages. The trailing "?" is only reached for a value
// outside the listed enumerators.
const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::CheckBox:
            return "check box";
        case Kind::RadioButton:
            return "radio button";
        case Kind::Button:
            return "button";
        case Kind::LineEdit:
            return "line edit";
        case Kind::ComboBox:
            return "combo box";
        case Kind::Label:
            return "label";
        case Kind::GroupBox:
            return "group box";
        case Kind::Page:
            return "tab page";
        case Kind::Action:
            return "menu item";
        case Kind::TrayIcon:
            return "tray icon";
    }
    return "?";
}

// The tab widget a page belongs to, and the page's title there.
std::optional<QString> TabTitle(const QWidget* page) {
    // A null page yields no title. This lets PageOf's walk and IsKind pass whatever qobject_cast
    // returned, including null for a non-widget such as a QAction.
    if (page == nullptr) return std::nullopt;
    // QTabWidget keeps its pages inside its own QStackedWidget, so a page's parent is that stack
    // and the stack's parent is the tab widget. A widget nested deeper yields nothing here.
    auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    if (tabs == nullptr) return std::nullopt;
    // indexOf takes a non-const pointer, hence the cast; it only looks the page up. A stack inside
    // a tab widget that is not the tab widget's own page stack still gives -1 here and is
    // rejected.
    const int index = tabs->indexOf(const_cast<QWidget*>(page));
    if (index < 0) return std::nullopt;
    return tabs->tabText(index);
}

// The title of the tab page that holds a widget; empty when it is on no page.
QString PageOf(const QObject* object) {
    // Climbs from the object through its parent widgets and stops at the first tab page, so a
    // control inside a group box on Настройки reports Настройки. With nested tab widgets the
    // innermost page wins, and a non-widget object gets the empty title.
    for (auto* w = qobject_cast<const QWidget*>(object); w != nullptr; w = w->parentWidget()) {
        if (auto title = TabTitle(w)) return *title;
    }
    return {};
}

// Each test is a qobject_cast, which also accepts subclasses; a QCheckBox, for example, is also a
// QAbstractButton.
bool IsKind(const QObject* object, Kind kind) {
    switch (kind) {
        case Kind::CheckBox:
            return qobject_cast<const QCheckBox*>(object) != nullptr;
        case Kind::RadioButton:
            return qobject_cast<const QRadioButton*>(object) != nullptr;
        case Kind::Button:
            // Button means any QAbstractButton that is neither a check box nor a radio button, so
            // no object matches more than one of the three button kinds.
            return qobject_cast<const QAbstractButton*>(object) != nullptr &&
                   qobject_cast<const QCheckBox*>(object) == nullptr &&
                   qobject_cast<const QRadioButton*>(object) == nullptr;
        case Kind::LineEdit:
            return qobject_cast<const QLineEdit*>(object) != nullptr;
        case Kind::ComboBox:
            return qobject_cast<const QComboBox*>(object) != nullptr;
        case Kind::Label:
            return qobject_cast<const QLabel*>(object) != nullptr;
        case Kind::GroupBox:
            return qobject_cast<const QGroupBox*>(object) != nullptr;
        case Kind::Page:
            // A page is any widget TabTitle accepts; a non-widget casts to null and fails.
            return TabTitle(qobject_cast<const QWidget*>(object)).has_value();
        case Kind::Action:
            return qobject_cast<const QAction*>(object) != nullptr;
        case Kind::TrayIcon:
            return qobject_cast<const QSystemTrayIcon*>(object) != nullptr;
    }
    return false;
}

// What the control shows as its caption.
QString TextOf(const QObject* object, Kind kind) {
    // Each cast relies on IsKind having matched the same kind first. The three button kinds share
    // QAbstractButton::text, a combo box shows its currently selected entry, and the tray icon's
    // caption is its tool tip.
    switch (kind) {
        case Kind::CheckBox:
        case Kind::RadioButton:
        case Kind::Button:
            return qobject_cast<const QAbstractButton*>(object)->text();
        case Kind::LineEdit:
            return qobject_cast<const QLineEdit*>(object)->text();
        case Kind::ComboBox:
            return qobject_cast<const QComboBox*>(object)->currentText();
        case Kind::Label:
            return qobject_cast<const QLabel*>(object)->text();
        case Kind::GroupBox:
            return qobject_cast<const QGroupBox*>(object)->title();
        case Kind::Page:
            // An object that is not a tab page gives an empty string rather than no value.
            return TabTitle(qobject_cast<const QWidget*>(object)).value_or(QString());
        case Kind::Action:
            return qobject_cast<const QAction*>(object)->text();
        case Kind::TrayIcon:
            return qobject_cast<const QSystemTrayIcon*>(object)->toolTip();
    }
    return {};
}

QString Quoted(const QString& text) {
    // Double quotes keep empty captions and leading or trailing spaces visible in failure
    // messages; a caption of two spaces prints as a quoted blank rather than vanishing.
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The tab page titled `title`, searched in every tab widget of the window.
QWidget* PageTitled(const QWidget& form, const QString& title) {
    // Returns the first tab whose text equals the title, in the order findChildren yields tab
    // widgets. A title used on two pages only ever finds the first of them.
    for (QTabWidget* tabs : form.findChildren<QTabWidget*>()) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == title) return tabs->widget(i);
        }
    }
    return nullptr;
}

// Texts are collected in index order, so the comparison catches wrong order as well as missing or
// extra items.
QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// Both ends are inclusive: Numbered("COM", 1, 15) gives COM1 to COM15, fifteen names. A first
// greater than last gives an empty list.
QStringList Numbered(const QString& prefix, int first, int last) {
    QStringList names;
    for (int n = first; n <= last; ++n) names << prefix + QString::number(n);
    return names;
}

void ReportAll(const QStringList& failures) {
    // Passes when nothing was collected; otherwise one failure prints every line, each on its own
    // line after a leading newline. QVERIFY2 returns only from this helper, not from the calling
    // slot, so each test calls it as its last step.
    QVERIFY2(failures.isEmpty(),
             qPrintable(QStringLiteral("\n") + failures.join(QLatin1Char('\n'))));
}

// Page titles shared by the tables; entries point at these so that a null pointer can mean no page
// is checked.
const QString Settings = QStringLiteral("Настройки");
const QString SurGard = QStringLiteral("SurGard");

// Lets the last field of a Named entry read as a word instead of a bare true.
constexpr bool Hidden = true;

// A named control: its kind, the page it sits on (null: not checked), its caption (null: none
// to check) and whether it must be hidden as the window is made (else not checked).
struct Named {
    // Object name, converted from Latin-1 and matched exactly by findChildren.
    const char* name;
    Kind kind;
    // A pointer rather than a value so that null can mean "don't check the page".
    const QString* page;
    // UTF-8 caption compared exactly, including leading and trailing spaces.
    const char* text;
    // Defaults to false, so entries that leave it out never have their visibility checked.
    bool hidden = false;
};

}  // namespace

// Each private slot is a Qt Test function run by QTEST_MAIN. The slot with the _data suffix
// supplies rows for the slot of the same name without it.
class Form1ControlsTest : public QObject {
    Q_OBJECT

private slots:
    void everyControlIsFoundByItsName_data();
    void everyControlIsFoundByItsName();
    void controlsWithoutANameShowTheirCaptions();
    void listsHoldTheirItemsInOrder();
    void timersHaveTheirNamesIntervalsAndStartState();
    void startedWindowNamesTheGridColumns();
};

// Rows are the standard edition with no flag and three editions with exactly one flag on, so the
// whole name table must hold in every edition.
void Form1ControlsTest::everyControlIsFoundByItsName_data() {
    QTest::addColumn<bool>("maker");
    QTest::addColumn<bool>("installer");
    QTest::addColumn<bool>("surgard");
    QTest::newRow("standard") << false << false << false;
    QTest::newRow("surgard") << false << false << true;
    QTest::newRow("maker") << true << false << false;
    QTest::newRow("installer") << false << true << false;
}

void Form1ControlsTest::everyControlIsFoundByItsName() {
    // QFETCH reads the current row's columns by the names given to addColumn.
    QFETCH(bool, maker);
    QFETCH(bool, installer);
    QFETCH(bool, surgard);
    Dialogs dialogs;
    ProgramFolder folder;
    // The flags are passed to Setup in column order: maker, installer, surgard.
    TForm1 form(folder.Setup({maker, installer, surgard}));
    Quieten(form);

    // Every entry is checked for its name, a single match and its kind. A caption is checked only
    // when text is set, the page only when page is set, and visibility only for entries marked
    // Hidden.
    const Named controls[] = {
        // The edition's hidden switches.
        {"Zavod", Kind::CheckBox, nullptr, "Функции Разработчика и Изготовителя", Hidden},
        {"Xaldei", Kind::CheckBox, nullptr, "Для Настройщиков", Hidden},
        {"CheckSurgard", Kind::CheckBox, nullptr, "Surgard", Hidden},
        // Registration and traffic controls the start touches.
        {"CheckStop", Kind::CheckBox, nullptr, "Автом. стоп"},
        {"CheckBox3", Kind::CheckBox, nullptr, nullptr},
        {"CheckBox5", Kind::CheckBox, nullptr, nullptr},
        {"BitBtn1", Kind::Button, nullptr, nullptr, Hidden},
        {"DelOneZareg", Kind::CheckBox, nullptr, nullptr},
        {"CheckBoxEnPodm", Kind::CheckBox, nullptr, nullptr},
        {"CheckBoxIgnoryPodm", Kind::CheckBox, nullptr, "Автоматич. разрешать подмену", Hidden},
        // Settings page: lists.
        {"ComboBox1", Kind::ComboBox, &Settings, nullptr},
        {"ComboBox2", Kind::ComboBox, &Settings, nullptr},
        {"ComboBoxNaruchUO", Kind::ComboBox, &Settings, nullptr},
        {"BoxNPovtor", Kind::ComboBox, &Settings, nullptr},
        {"BoxTimePovtor", Kind::ComboBox, &Settings, nullptr},
        // Settings page: option switches.
        {"CheckPOVTORTLG", Kind::CheckBox, &Settings, "   Вкл.повтор запросн.Тлг."},
        {"CheckBoxBalanseGsm", Kind::CheckBox, &Settings, "Откл. пакетов \"Баланс GSM\""},
        {"CheckSostAvar", Kind::CheckBox, &Settings,
         "Запрет событий УО после \"Аварии\" - \"Радиосеть\""},
        {"CheckMoteKTS", Kind::CheckBox, &Settings, "Два и более КТС на одном УО - \"Альтаир\"."},
        {"CheckBox_Internet", Kind::CheckBox, &Settings, "Проверка наличия \"Интернета\"."},
        {"CheckAvarAltair", Kind::CheckBox, &Settings,
         "Блокировка Аварий при отсутствии Интернета - \"Альтаир\"."},
        {"CheckDopFunc", Kind::CheckBox, &Settings, " Доп. Функции"},
        {"VklRedParam", Kind::CheckBox, &Settings, "  Вкл. Редактирование"},
        {"SpeedButton9", Kind::Button, nullptr, "Сохр. настр."},
        {"IpPortApply", Kind::Button, nullptr, "Применить"},
        {"NastrPrib", Kind::CheckBox, nullptr, "IP=10.0.4.101;Port=5000.", Hidden},
        // The three network cards.
        {"SetKarta_11", Kind::CheckBox, nullptr, nullptr},
        {"SetKarta_22", Kind::CheckBox, nullptr, nullptr},
        {"GSM_Modem", Kind::CheckBox, nullptr, nullptr},
        {"CheckBoxMetric", Kind::CheckBox, nullptr, nullptr},
        {"IpAdrrServ_1", Kind::ComboBox, nullptr, nullptr},
        {"IpAdrrServ_2", Kind::ComboBox, nullptr, nullptr},
        {"IpAdrrGsm", Kind::ComboBox, nullptr, nullptr},
        {"EditPortServ1", Kind::LineEdit, nullptr, nullptr},
        {"EditPortServ2", Kind::LineEdit, nullptr, nullptr},
        {"EditPortGSM", Kind::LineEdit, nullptr, nullptr},
        {"GateWay1", Kind::LineEdit, nullptr, nullptr},
        {"GateWay2", Kind::LineEdit, nullptr, nullptr},
        {"GateWayGSM", Kind::LineEdit, nullptr, nullptr},
        // Pages.
        {"TabSheet2", Kind::Page, nullptr, nullptr},
        {"TabSheet_SurGard", Kind::Page, nullptr, "SurGard"},
        // Sur-Gard page.
        {"CheckBoxEditingSurgard", Kind::CheckBox, &SurGard, "  Вкл. Редактирование"},
        {"SurGardEn", Kind::CheckBox, &SurGard, "Вкл. конвертер SurGard "},
        {"SurGard_Com_En", Kind::RadioButton, &SurGard, "Com"},
        {"ButtonSaveSurGard", Kind::Button, &SurGard, "Применить"},
        {"ComboBoxSurGard_IP", Kind::ComboBox, &SurGard, nullptr},
        {"SurGard_Port_TCP", Kind::LineEdit, &SurGard, nullptr},
        {"SurGard_COM_PortName", Kind::ComboBox, &SurGard, nullptr},
        {"SurGard_COM_BaudRate", Kind::LineEdit, &SurGard, nullptr},
        {"SurGard_channel_Edit", Kind::LineEdit, &SurGard, nullptr},
        {"SurGard_line_Edit", Kind::LineEdit, &SurGard, nullptr},
        {"SurGard_timeout_Edit", Kind::LineEdit, &SurGard, nullptr},
        // Grid sort menu.
        {"MenuItemVozrast", Kind::Action, nullptr, nullptr},
        {"MenuItemUbivan", Kind::Action, nullptr, nullptr},
        // Tray.
        {"CoolTrayIcon1", Kind::TrayIcon, nullptr, "Сервер Кворв."},
        {"N1", Kind::Action, nullptr, " Показать"},
        {"N3", Kind::Action, nullptr, " Выход"},
    };

    QStringList failures;
    // The window itself is checked first, by object name and by caption.
    if (form.objectName() != QStringLiteral("Form1")) {
        failures
            << QStringLiteral("window: name %1, expected \"Form1\"").arg(Quoted(form.objectName()));
    }
    if (form.windowTitle() != QStringLiteral("Сервер - \"Кворвейн\".")) {
        failures << QStringLiteral("window: caption %1").arg(Quoted(form.windowTitle()));
    }
    for (const Named& c : controls) {
        const QString name = QString::fromLatin1(c.name);
        // findChildren searches recursively and matches the exact object name, so a duplicate
        // anywhere under the window shows up as an extra result.
        const QList<QObject*> found = form.findChildren<QObject*>(name);
        if (found.isEmpty()) {
            failures << name + QStringLiteral(": missing");
            continue;
        }
        // A duplicate is reported, but checking goes on with the first match.
        if (found.size() > 1) {
            failures << name + QStringLiteral(": %1 objects carry the name").arg(found.size());
        }
        const QObject* object = found.first();
        // A wrong kind skips the caption, page and visibility checks, since TextOf would cast to
        // the wrong class.
        if (!IsKind(object, c.kind)) {
            failures << name + QStringLiteral(": not a %1 but a %2")
                                   .arg(QLatin1String(KindName(c.kind)),
                                        QLatin1String(object->metaObject()->className()));
            continue;
        }
        // TextOf is called a second time only to build the message once the comparison has failed.
        if (c.text != nullptr && TextOf(object, c.kind) != QString::fromUtf8(c.text)) {
            failures << name + QStringLiteral(": caption %1, expected %2")
                                   .arg(Quoted(TextOf(object, c.kind)),
                                        Quoted(QString::fromUtf8(c.text)));
        }
        // PageOf gives an empty title for a control on no page, which fails against any expected
        // page.
        if (c.page != nullptr && PageOf(object) != *c.page) {
            failures << name + QStringLiteral(": on page %1, expected %2")
                                   .arg(Quoted(PageOf(object)), Quoted(*c.page));
        }
        // isHidden reads the widget's own hidden state rather than its ancestors'. An object that
        // is not a widget would skip this check even when marked Hidden.
        if (auto* widget = qobject_cast<const QWidget*>(object);
            c.hidden && widget != nullptr && !widget->isHidden()) {
            failures << name + QStringLiteral(": shown, expected hidden");
        }
    }
    // The page left together with "Обслуживание" by one handler is one of the two.
    if (auto* page = form.findChild<QWidget*>(QStringLiteral("TabSheet2"))) {
        // Either of two page titles is accepted. A widget that is not a tab page gives an empty
        // title and fails.
        const QString title = TabTitle(page).value_or(QString());
        if (title != QStringLiteral("Обслуживание") && title != Settings) {
            failures << QStringLiteral("TabSheet2: title %1").arg(Quoted(title));
        }
    }
    ReportAll(failures);
}

// Runs on the standard edition; here controls are found by kind and caption instead of by name.
void Form1ControlsTest::controlsWithoutANameShowTheirCaptions() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);

    // A control of `kind` showing `text`, on the page titled `page` (anywhere when null).
    struct Caption {
        Kind kind;
        const QString* page;
        const char* text;
    };
    // When an entry names a page, only that page's children are searched; otherwise the whole
    // window is searched.
    const Caption captions[] = {
        // Page titles.
        {Kind::Page, nullptr, "Обслуживание"},
        {Kind::Page, nullptr, "Настройки"},
        // Traffic buttons.
        {Kind::Button, nullptr, "Пуск"},
        {Kind::Button, nullptr, "Стоп"},
        // Registration page.
        {Kind::Label, nullptr, " Разрешить новую рег.постоянно"},
        // Settings page: the lists' labels and the cards' labels.
        {Kind::Label, &Settings, "Наруш. связи с УО"},
        {Kind::Label, &Settings, "Кол. повторов запросн. Тлг."},
        {Kind::Label, &Settings, "Период повторов запросн. Тлг."},
        {Kind::Label, nullptr, "Интерфейс 1"},
        {Kind::Label, nullptr, "Интерфейс 2"},
        {Kind::Label, nullptr, "Интерфейс 3 (GSM)"},
        // The warning after saving with the event ban on.
        {Kind::Label, nullptr, "Режим-возможен,если у всех приборов версия 4620 выше v-39"},
        {Kind::Label, nullptr, "Приборы со старыми прошивками с включенными опциями "},
        {Kind::Label, nullptr, "не будут регистрироваться."},
        {Kind::Button, nullptr, "Закрыть"},
        // Sur-Gard page.
        {Kind::RadioButton, &SurGard, "TCP (Кобра)"},
        {Kind::GroupBox, &SurGard, "Параметпы TCP"},
        {Kind::GroupBox, &SurGard, "Параметры COM"},
        {Kind::Label, &SurGard, "Номер приемного канала (\"Кобра\"=99)"},
        {Kind::Label, &SurGard, "Номер линии (\"Кобра\"=1)"},
        {Kind::Label, &SurGard, "Время ожидания квитанции Мс (\"Кобра\"=3000)"},
        // Grid menu items the extra-functions switch shows and hides.
        {Kind::Action, nullptr, "Выключить УОО за неуплату"},
        {Kind::Action, nullptr, "Включить УОО"},
    };

    QStringList failures;
    for (const Caption& c : captions) {
        const QString text = QString::fromUtf8(c.text);
        const QObject* root = &form;
        // A missing page is reported once for each caption that needs it.
        if (c.page != nullptr) {
            root = PageTitled(form, *c.page);
            if (root == nullptr) {
                failures << QStringLiteral("no page %1 for %2").arg(Quoted(*c.page), Quoted(text));
                continue;
            }
        }
        // Pages are always looked up on the whole window, because findChildren on a page never
        // returns the page itself.
        QList<QObject*> candidates = root->findChildren<QObject*>();
        if (c.kind == Kind::Page) candidates = form.findChildren<QObject*>();
        // The kind is tested before the caption, as TextOf requires. One match is enough, so a
        // caption repeated on several controls is not reported.
        const bool found = std::any_of(candidates.begin(), candidates.end(), [&](QObject* o) {
            return IsKind(o, c.kind) && TextOf(o, c.kind) == text;
        });
        if (!found) {
            failures << QStringLiteral("no %1 %2%3")
                            .arg(
                                QLatin1String(KindName(c.kind)), Quoted(text),
                                c.page ? QStringLiteral(" on page ") + Quoted(*c.page) : QString());
        }
    }

    // The group around the event-ban switch.
    const QString groupTitle =
        QStringLiteral("Возможно вкл.,если у всех приборов версия 4620 выше v-39");
    QString around;
    // Walks up from the switch and takes the nearest enclosing group box. With none, around stays
    // empty and the comparison fails.
    for (QWidget* w = form.CheckSostAvar->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* group = qobject_cast<QGroupBox*>(w)) {
            around = group->title();
            break;
        }
    }
    if (around != groupTitle) {
        failures << QStringLiteral("group around CheckSostAvar: %1, expected %2")
                        .arg(Quoted(around), Quoted(groupTitle));
    }

    // The tray's menu holds exactly its two items, in order.
    auto* tray = form.findChild<QSystemTrayIcon*>(QStringLiteral("CoolTrayIcon1"));
    QStringList trayItems;
    // A missing tray icon or menu leaves the list empty, which then fails against the two expected
    // entries.
    if (tray != nullptr && tray->contextMenu() != nullptr) {
        for (const QAction* action : tray->contextMenu()->actions()) {
            // Joining object name and text with '=' catches a renamed item as well as a
            // re-captioned one. The list comparison also checks order and that there is no third
            // action, separators included.
            trayItems << action->objectName() + QLatin1Char('=') + action->text();
        }
    }
    const QStringList expectedTray{QStringLiteral("N1= Показать"), QStringLiteral("N3= Выход")};
    if (trayItems != expectedTray) {
        failures << QStringLiteral("tray menu: %1, expected %2")
                        .arg(trayItems.join(QLatin1Char('|')), expectedTray.join(QLatin1Char('|')));
    }
    ReportAll(failures);
}

void Form1ControlsTest::listsHoldTheirItemsInOrder() {
    Dialogs dialogs;
    ProgramFolder folder;
    // Uses the SurGard edition, since the last list is the Sur-Gard port list.
    TForm1 form(folder.Setup(console::SurGardEdition));
    Quieten(form);

    const QString com = QStringLiteral("COM");
    const QString cncb = QStringLiteral("CNCB");
    // Expected items in order. For example, SurGard_COM_PortName expects CNCB0 to CNCB2 and then
    // COM1 to COM32, 35 items in all.
    const struct {
        const char* name;
        QStringList items;
    } lists[] = {
        {"ComboBox1", Numbered(cncb, 0, 7)},
        {"ComboBox2", Numbered(com, 1, 15)},
        {"ComboBoxNaruchUO", {QStringLiteral(" 2 мин."), QStringLiteral(" 2 мин. 30 сек.")}},
        {"BoxNPovtor",
         {QStringLiteral(" 1 повтор"), QStringLiteral(" 2 повтора"), QStringLiteral(" 3 повтора")}},
        {"BoxTimePovtor",
         {QStringLiteral(" 5 сек."), QStringLiteral(" 10 сек."), QStringLiteral(" 15 сек.")}},
        {"SurGard_COM_PortName", Numbered(cncb, 0, 2) + Numbered(com, 1, 32)},
    };

    QStringList failures;
    for (const auto& l : lists) {
        const QString name = QString::fromLatin1(l.name);
        // A name that belongs to an object other than a combo box also gives null and is reported
        // as no such list.
        auto* list = form.findChild<QComboBox*>(name);
        if (list == nullptr) {
            failures << name + QStringLiteral(": no such list");
            continue;
        }
        QStringList items = Items(list);
        // Only ComboBox1 may hold more than its expected items; it is recognised by comparing with
        // the pointer the form exposes.
        if (list == form.ComboBox1) {
            // Serial devices found on this computer may follow the pair ends.
            const QStringList devices = items.mid(l.items.size());
            for (const QString& device : devices) {
                if (!device.startsWith(QStringLiteral("/dev/"))) {
                    failures << name + QStringLiteral(": extra item %1").arg(Quoted(device));
                }
            }
            // The list is cut to its expected length so the comparison sees only the fixed names.
            // A list shorter than expected stays short and fails below.
            items = items.mid(0, l.items.size());
        }
        if (items != l.items) {
            failures << name +
                            QStringLiteral(": items %1, expected %2")
                                .arg(items.join(QLatin1Char('|')), l.items.join(QLatin1Char('|')));
        }
    }
    ReportAll(failures);
}

void Form1ControlsTest::timersHaveTheirNamesIntervalsAndStartState() {
    Dialogs dialogs;
    ProgramFolder folder;
    // The timers are read straight after construction; Quieten runs only after all the checks.
    TForm1 form(folder.Setup(console::StandardEdition));

    // Intervals are in milliseconds, as QTimer::interval reports them. runningAsMade says whether
    // the timer must already be active.
    const struct {
        const char* name;
        int interval;
        bool runningAsMade;
    } timers[] = {
        {"Timer_I_Giv", 1000, false}, {"AvtStop", 1000, false},  {"TimerWriteFile", 10000, true},
        {"TimerProxi", 2000, true},   {"TimerHide", 100, false},
    };

    QStringList failures;
    for (const auto& t : timers) {
        const QString name = QString::fromLatin1(t.name);
        // A timer that is missing under this name skips both of its checks.
        auto* timer = form.findChild<QTimer*>(name);
        if (timer == nullptr) {
            failures << name + QStringLiteral(": no such timer");
            continue;
        }
        // The two chained arg calls fill %1 with the actual interval and %2 with the expected one.
        if (timer->interval() != t.interval) {
            failures << name + QStringLiteral(": interval %1, expected %2")
                                   .arg(timer->interval())
                                   .arg(t.interval);
        }
        if (timer->isActive() != t.runningAsMade) {
            failures << name + (t.runningAsMade ? QStringLiteral(": stopped, expected running")
                                                : QStringLiteral(": running, expected stopped"));
        }
    }
    Quieten(form);
    ReportAll(failures);
}

void Form1ControlsTest::startedWindowNamesTheGridColumns() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    // The window is shown before Started is checked. If Started is false, QVERIFY ends the test
    // before any header check.
    form.show();
    Quieten(form);
    QVERIFY(form.Started());

    QStringList header;
    // Every column is read, and a column without a header item contributes an empty string, so the
    // comparison catches a wrong column count as well as wrong titles.
    for (int column = 0; column < form.StringGridIpAdr->columnCount(); ++column) {
        const QTableWidgetItem* item = form.StringGridIpAdr->horizontalHeaderItem(column);
        header << (item ? item->text() : QString());
    }
    // Five titles in order. The extra parentheses keep the braced list a single macro argument
    // despite its commas.
    QCOMPARE(header, (QStringList{QStringLiteral("IP Адрес"), QStringLiteral("Порт прибора"),
                                  QStringLiteral("Пультовой N"), QStringLiteral("N стр."),
                                  QStringLiteral("Выкл.")}));
    QCOMPARE(form.Edit2->text(), QStringLiteral("999"));
    // Sort choice of the header menu: column 2, ascending.
    QCOMPARE(form.MenuItemVozrast->data().toInt(), 2);
    // toInt gives 0 for an action with no data as well, so this line also passes when
    // MenuItemUbivan carries nothing.
    QCOMPARE(form.MenuItemUbivan->data().toInt(), 0);
}

}  // namespace kv::test

// QTEST_MAIN supplies main, which creates the application object and runs every test slot. The moc
// include below provides the code Q_OBJECT needs for a class defined in a .cpp file.
QTEST_MAIN(kv::test::Form1ControlsTest)
#include "form1_controls_test.moc"
