// The radio tabs: their controls, the extension boxes and what the window calls on a page change
// and when it is shown.

#include "configurator/config_radio_tabs.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "configurator/config_radio_tabs_texts.h"
#include "configurator/connect_sensor_dialog.h"
#include "configurator/delete_sensor_dialog.h"
#include "configurator/radio_net_dialog.h"

namespace kv::configurator {

namespace {

namespace text = radio_tab_text;

// Tick intervals in milliseconds: Timer2 fires every second, Timer3 every ten seconds.
constexpr int Timer2PeriodMs = 1000;
constexpr int Timer3PeriodMs = 10000;

// Sets the object name and returns the same pointer, so a widget can be created and named in one
// expression.
template <class T>
T* Named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* caption = "") {
    return Named(new QLabel(QString::fromUtf8(caption), parent), name);
}

QCheckBox* NewBox(QWidget* parent, const char* name, const char* caption) {
    return Named(new QCheckBox(QString::fromUtf8(caption), parent), name);
}

// A box of the window put onto a tab, with the tab's caption.
QCheckBox* Moved(QCheckBox* box, QWidget* tab, const char* caption = nullptr) {
    box->setParent(tab);
    if (caption) box->setText(QString::fromUtf8(caption));
    box->setVisible(true);
    return box;
}

}  // namespace

// flags_ and exchange_ are initialized from setup_, so they rely on setup_ being declared before
// them in the class. The tabs and menus must exist before ConnectHandlers connects to their
// widgets.
ConfigRadioTabs::ConfigRadioTabs(ConfigRadioTabsSetup setup, QObject* parent)
    : QObject(parent),
      setup_(std::move(setup)),
      flags_(setup_.session.radioFlags),
      exchange_(setup_.context, flags_, setup_.view, *this) {
    // These boxes belong to the window and arrive through the setup; BuildRieltaTab and
    // BuildAstraTab move them onto the tabs.
    CheckBRHSen = setup_.CheckBRHSen;
    CheckAdrRielt = setup_.CheckAdrRielt;
    CheckAstraEn = setup_.CheckAstraEn;
    Timer2 = Named(new QTimer(this), "Timer2");
    Timer2->setInterval(Timer2PeriodMs);
    Timer2->setProperty("Tag", 0);
    Timer3 = Named(new QTimer(this), "Timer3");
    Timer3->setInterval(Timer3PeriodMs);
    BuildRieltaTab();
    BuildAstraTab();
    BuildMenus();

    // The four dialogs are owned by the top-level window and share exchange_, flags_ and the view.
    // Because the window owns them, the destructor deletes them itself.
    QWidget* owner = setup_.PageControl1->window();
    const RadioDialogSetup dialogs{exchange_, flags_, setup_.view};
    ToConectRieltIzv = new TToConectRieltIzv(dialogs, owner);
    FormDelIzv = new TFormDelIzv(dialogs, owner);
    FormLitera_Qnet = new TFormLitera_Qnet(dialogs, owner);
    FormLitera_QnetAstra = new TFormLitera_QnetAstra(dialogs, owner);

    ConnectHandlers();
    grids_.RieltaGridInit();
    grids_.AstraGridInit();
    Refresh(RadioKind::Rielta);
    Refresh(RadioKind::Astra);
    // toggled fires only on a change, and a box may arrive already checked, so visibility is set
    // once here from the boxes' current state.
    CheckBRH();
    CheckAstra();
}

ConfigRadioTabs::~ConfigRadioTabs() {
    // The dialogs reach the exchange, which goes with this object.
    delete ToConectAstraIzv.data();
    delete ToConectRieltIzv.data();
    delete FormDelIzv.data();
    delete FormLitera_Qnet.data();
    delete FormLitera_QnetAstra.data();
}

// Builds TabSheet5 from top to bottom: the enable box, the three address boxes, the net labels,
// the tabbed grid page and the state-reading controls. The tags 3, 4-6 and 7 given here and in
// BuildAstraTab are the same numbers as the bit positions of f_layout::Display.
void ConfigRadioTabs::BuildRieltaTab() {
    TabSheet5 = Named(new QWidget, "TabSheet5");
    auto* layout = new QVBoxLayout(TabSheet5);

    auto* top = new QGridLayout;
    Moved(CheckBRHSen, TabSheet5, text::CheckBRHSen);
    CheckBRHSen->setProperty("Tag", 3);
    top->addWidget(CheckBRHSen, 0, 0);
    for (int i = 0; i < 4; ++i) {
        const QByteArray name = "LabelRielta" + QByteArray::number(i + 1);
        LabelRielta[static_cast<std::size_t>(i)] = NewLabel(TabSheet5, name.constData());
    }
    top->addWidget(LabelRielta[0], 1, 0);
    for (int i = 0; i < 3; ++i) {
        QCheckBox* box = Moved(CheckAdrRielt[static_cast<std::size_t>(i)], TabSheet5);
        box->setProperty("Tag", 4 + i);
        // The address boxes start disabled; CheckBRH or a checking click enables them.
        box->setEnabled(false);
        top->addWidget(box, 1, 1 + i);
        top->addWidget(LabelRielta[static_cast<std::size_t>(i) + 1], 2, 1 + i);
    }
    layout->addLayout(top);

    auto* net = new QHBoxLayout;
    Label49 = NewLabel(TabSheet5, "Label49", text::NetNumber);
    N_Net_BRHS = NewLabel(TabSheet5, "N_Net_BRHS");
    Label48 = NewLabel(TabSheet5, "Label48", text::Litera);
    N_Litera = NewLabel(TabSheet5, "N_Litera");
    RieltProtIzv = NewLabel(TabSheet5, "RieltProtIzv");
    for (QWidget* widget : {static_cast<QWidget*>(Label49), static_cast<QWidget*>(N_Net_BRHS),
                            static_cast<QWidget*>(Label48), static_cast<QWidget*>(N_Litera),
                            static_cast<QWidget*>(RieltProtIzv)}) {
        net->addWidget(widget);
    }
    net->addStretch(1);
    layout->addLayout(net);

    PageControl2 = Named(new QTabWidget(TabSheet5), "PageControl2");
    TabSheet6 = Named(new QWidget, "TabSheet6");
    auto* page = new QVBoxLayout(TabSheet6);
    StringGrid_TypeRielta = NewGrid(RadioKind::Rielta, TabSheet6);
    page->addWidget(StringGrid_TypeRielta);
    ComboBox2 = NewCombo(RadioKind::Rielta);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    PageControl2->addTab(TabSheet6, QString::fromUtf8(text::TabSheet6));
    layout->addWidget(PageControl2, 1);

    auto* state = new QHBoxLayout;
    SpeedButton2 =
        Named(new QPushButton(QString::fromUtf8(text::ReadState), TabSheet5), "SpeedButton2");
    CheckBox5 = NewBox(TabSheet5, "CheckBox5", text::StateCycle);
    Label47 = NewLabel(TabSheet5, "Label47");
    state->addWidget(SpeedButton2);
    state->addWidget(CheckBox5);
    state->addWidget(Label47);
    state->addStretch(1);
    layout->addLayout(state);

    // The tab widget takes ownership of TabSheet5, which was created without a parent.
    setup_.PageControl1->addTab(TabSheet5, QString::fromUtf8(text::TabSheet5));
}

void ConfigRadioTabs::BuildAstraTab() {
    TabSheet7 = Named(new QWidget, "TabSheet7");
    auto* layout = new QVBoxLayout(TabSheet7);

    auto* top = new QHBoxLayout;
    Moved(CheckAstraEn, TabSheet7, text::CheckAstraEn);
    CheckAstraEn->setProperty("Tag", 7);
    Label56 = NewLabel(TabSheet7, "Label56", text::Litera);
    Litera_Astra = NewLabel(TabSheet7, "Litera_Astra");
    Label57 = NewLabel(TabSheet7, "Label57", text::ControlPeriod);
    Par_Sviaz_Astra = NewLabel(TabSheet7, "Par_Sviaz_Astra");
    for (QWidget* widget : {static_cast<QWidget*>(CheckAstraEn), static_cast<QWidget*>(Label56),
                            static_cast<QWidget*>(Litera_Astra), static_cast<QWidget*>(Label57),
                            static_cast<QWidget*>(Par_Sviaz_Astra)}) {
        top->addWidget(widget);
    }
    top->addStretch(1);
    layout->addLayout(top);

    GroupBox3 = Named(new QGroupBox(QString::fromUtf8(text::GroupBox3), TabSheet7), "GroupBox3");
    auto* group = new QVBoxLayout(GroupBox3);
    StringGrid_Astra = NewGrid(RadioKind::Astra, GroupBox3);
    group->addWidget(StringGrid_Astra);
    ComboBox1 = NewCombo(RadioKind::Astra);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    layout->addWidget(GroupBox3, 1);

    auto* bottom = new QHBoxLayout;
    GroupBox1 = Named(new QGroupBox(QString::fromUtf8(text::GroupBox1), TabSheet7), "GroupBox1");
    auto* legend = new QVBoxLayout(GroupBox1);
    for (const char* line : text::RssiLegend) {
        legend->addWidget(new QLabel(QString::fromUtf8(line), GroupBox1));
    }
    SpeedButton1 =
        Named(new QPushButton(QString::fromUtf8(text::ReadState), TabSheet7), "SpeedButton1");
    CheckBox4 = NewBox(TabSheet7, "CheckBox4", text::StateCycle);
    Label53 = NewLabel(TabSheet7, "Label53");
    bottom->addWidget(GroupBox1);
    bottom->addWidget(SpeedButton1);
    bottom->addWidget(CheckBox4);
    bottom->addWidget(Label53);
    bottom->addStretch(1);
    layout->addLayout(bottom);

    setup_.PageControl1->addTab(TabSheet7, QString::fromUtf8(text::TabSheet7));
}

// Both menus are owned by PageControl1. N6 and N7 start hidden.
void ConfigRadioTabs::BuildMenus() {
    QWidget* owner = setup_.PageControl1;
    PopupMenuDelRieltIzv = Named(new QMenu(owner), "PopupMenuDelRieltIzv");
    MenuItem1 =
        Named(PopupMenuDelRieltIzv->addAction(QString::fromUtf8(text::MenuItem1)), "MenuItem1");
    N4 = Named(PopupMenuDelRieltIzv->addAction(QString::fromUtf8(text::N4)), "N4");
    N6 = Named(PopupMenuDelRieltIzv->addAction(QString::fromUtf8(text::N6)), "N6");
    N6->setVisible(false);
    N7 = Named(PopupMenuDelRieltIzv->addAction(QString::fromUtf8(text::N7)), "N7");
    N7->setVisible(false);
    PopupMenuNet = Named(new QMenu(owner), "PopupMenuNet");
    N5 = Named(PopupMenuNet->addAction(QString::fromUtf8(text::N5)), "N5");
}

// The four labels pass their events to this object's event filter first.
void ConfigRadioTabs::ConnectHandlers() {
    // A box set by the program runs its handler as a click would.
    connect(CheckBRHSen, &QCheckBox::toggled, this, [this] { CheckBRHSenClick(); });
    connect(CheckAstraEn, &QCheckBox::toggled, this, [this] { CheckAstraEnClick(); });
    connect(CheckBox5, &QCheckBox::toggled, this, [this] { CheckBox5Click(); });
    connect(CheckBox4, &QCheckBox::toggled, this, [this] { CheckBox4Click(); });
    connect(SpeedButton2, &QPushButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(MenuItem1, &QAction::triggered, this, [this] { MenuItem1Click(); });
    connect(N4, &QAction::triggered, this, [this] { N4Click(); });
    connect(N5, &QAction::triggered, this, [this] { N5Click(); });
    connect(N6, &QAction::triggered, this, [this] { N6Click(); });
    connect(N7, &QAction::triggered, this, [this] { N7Click(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    connect(Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });
    for (QLabel* label : {N_Net_BRHS, N_Litera, Litera_Astra, Par_Sviaz_Astra}) {
        label->installEventFilter(this);
    }
}

// RieltaMode is reset on either state. Checking the box unchecks CheckAstraEn. That box's toggled
// signal then runs CheckAstraEnClick, which finds it unchecked and hides its tab's widgets through
// CheckAstra. If CheckAstraEn was already unchecked, nothing is emitted.
void ConfigRadioTabs::CheckBRHSenClick() {
    flags_.RieltaMode = 0;
    if (!CheckBRHSen->isChecked()) {
        CheckBRH();
        return;
    }
    for (QCheckBox* box : CheckAdrRielt) box->setEnabled(true);
    CheckAstraEn->setChecked(false);
    if (ToConectAstraIzv) ToConectAstraIzv->close();
}

// Every widget listed here follows the box's state, whether it is checked, unchecked or set by the
// program.
void ConfigRadioTabs::CheckBRH() {
    const bool on = CheckBRHSen->isChecked();
    for (QLabel* label : LabelRielta) label->setEnabled(on);
    for (QCheckBox* box : CheckAdrRielt) box->setEnabled(on);
    for (QWidget* widget : {static_cast<QWidget*>(PageControl2), static_cast<QWidget*>(N_Net_BRHS),
                            static_cast<QWidget*>(Label49), static_cast<QWidget*>(N_Litera),
                            static_cast<QWidget*>(RieltProtIzv), static_cast<QWidget*>(Label48)}) {
        widget->setVisible(on);
    }
}

// Mirror of CheckBRHSenClick. Here the other tab's dialog is closed only while it is visible.
void ConfigRadioTabs::CheckAstraEnClick() {
    flags_.AstraMode = 0;
    if (!CheckAstraEn->isChecked()) {
        CheckAstra();
        return;
    }
    CheckBRHSen->setChecked(false);
    if (ToConectRieltIzv && ToConectRieltIzv->isVisible()) ToConectRieltIzv->close();
}

void ConfigRadioTabs::CheckAstra() {
    const bool on = CheckAstraEn->isChecked();
    for (QWidget* widget :
         {static_cast<QWidget*>(Litera_Astra), static_cast<QWidget*>(GroupBox3),
          static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(Label56),
          static_cast<QWidget*>(Par_Sviaz_Astra), static_cast<QWidget*>(Label57)}) {
        widget->setVisible(on);
    }
}

// Copies the net texts that grids_ holds for the kind into the labels. TabSheet5 has three such
// labels and TabSheet7 has two.
void ConfigRadioTabs::ShowNetLabels(RadioKind kind) {
    const RadioNetShown& net = grids_.Grid(kind).net;
    if (kind == RadioKind::Rielta) {
        N_Net_BRHS->setText(QString::fromStdString(net.N_Net_BRHS));
        N_Litera->setText(QString::fromStdString(net.N_Litera));
        RieltProtIzv->setText(QString::fromStdString(net.RieltProtIzv));
    } else {
        Litera_Astra->setText(QString::fromStdString(net.Litera_Astra));
        Par_Sviaz_Astra->setText(QString::fromStdString(net.Par_Sviaz_Astra));
    }
}

void ConfigRadioTabs::PageControl1Change() {
    StopStateCycle();
}

// Unchecking a box emits toggled, and so runs its click handler, only if it was checked.
void ConfigRadioTabs::StopStateCycle() {
    Timer3->stop();
    CheckBox4->setChecked(false);
    CheckBox5->setChecked(false);
}

// Unlike the constructor, both modes are reset here, between the two grid inits. The state cycle
// is then stopped in the same way as in StopStateCycle.
void ConfigRadioTabs::FormShow() {
    grids_.RieltaGridInit();
    flags_.RieltaMode = 0;
    flags_.AstraMode = 0;
    grids_.AstraGridInit();
    Refresh(RadioKind::Rielta);
    Refresh(RadioKind::Astra);
    Timer3->stop();
    CheckBox5->setChecked(false);
    CheckBox4->setChecked(false);
}

}  // namespace kv::configurator
