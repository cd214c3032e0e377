#include "processing/BioImageFilterDialogController.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/alert.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/nalvoExtension.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/ImageCommands.h"
#include "image/lut/LutFormulaParser.h"
#include "platform/dialogHost.h"
#include "platform/status.h"
#include "processing/BioImageFilterParams.h"
#include "processing/BioImageFilterRun.h"

namespace {

// The kind radio buttons: tag and kind.
constexpr struct {
    long tag;
    std::int32_t kind;
} kindButtons[] = {{14, 0},  {13, 1},  {15, 2},  {16, 3},  {19, 4},   {23, 5},   {24, 6},  {25, 7}, {20, 8},
                   {21, 9},  {22, 10}, {26, 11}, {32, 12}, {34, 13},  {35, 14},  {101, 15}, {100, 16}, {102, 17}};

enum : long {
    tagOK = 1, tagCancel = 2, tagErrorMark = 28, tagExpression = 29, tagRangeN = 30, tagRangeAll = 33,
    tagCutoffLabel = 38, tagPassWidthLabel = 40, tagPassWidth = 41, tagWaveletK = 42, tagWaveletMode = 54,
    tagWaveletLowOrHi = 55,
};

// The other controls and the keys they edit.
enum class Field { integer, real, popup, check, text };
constexpr struct {
    long tag;
    const char* key;
    Field field;
} keyedControls[] = {
    {50, "binx", Field::integer},
    {51, "biny", Field::integer},
    {52, "averageFrameN", Field::integer},
    {53, "multiFrameN", Field::integer},
    {tagWaveletMode, "waveletMode", Field::popup},
    {tagWaveletLowOrHi, "waveletLowOrHi", Field::popup},
    {tagWaveletK, "waveletK", Field::popup},
    {56, "waveletCutoff", Field::integer},
    {tagPassWidth, "waveletPassWidth", Field::integer},
    {57, "sobelDx", Field::integer},
    {58, "sobelDy", Field::integer},
    {59, "sobelKsize", Field::integer},
    {60, "laplacianApertureSize", Field::integer},
    {61, "cannyMinThres", Field::real},
    {62, "cannyMaxThres", Field::real},
    {63, "cannyApertureSize", Field::integer},
    {64, "allZ", Field::check},
    {tagExpression, "functionFilterCmd", Field::text},
};

int openCvState = -1;  // not yet probed

std::int32_t intParam(const kv::Value& p, const char* key)
{
    const kv::Value* v = p.find(key);
    return v ? std::int32_t(v->longLongValue()) : 0;
}

double doubleParam(const kv::Value& p, const char* key)
{
    const kv::Value* v = p.find(key);
    return v ? v->doubleValue() : 0.0;
}

std::string textParam(const kv::Value& p, const char* key)
{
    const kv::Value* v = p.find(key);
    return v && v->asString() ? *v->asString() : std::string();
}

QWidget* tagged(QWidget* root, long tag)
{
    return wincNS::childWithTag(root, tag);
}

QWidget* named(QWidget* root, const char* name)
{
    return root ? root->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
}

QAbstractButton* button(QWidget* root, const char* name)
{
    return qobject_cast<QAbstractButton*>(named(root, name));
}

bool isOn(QWidget* root, const char* name)
{
    QAbstractButton* b = button(root, name);
    return b && b->isChecked();
}

// Parses the expression as the kernels will (variables v, x and y): 0 when it compiles.
int parseExpression(const std::string& text)
{
    LutFormulaParser parser("vxy");
    return parser.parseExpression(text.c_str());
}

} // namespace

bool BioImageFilterDialog::openCvAvailable()
{
    // The OpenCV kinds are computed by the filter library, which links OpenCV.
    if (openCvState < 0)
        openCvState = 1;
    return openCvState == 1;
}

void BioImageFilterDialog::setOpenCvAvailable(int state)
{
    openCvState = state < 0 ? -1 : (state ? 1 : 0);
}

BioImageFilterDialog::BioImageFilterDialog(BioImage& image, windowT& w) : img(&image), windowt(&w)
{
    auto* controller = new wincNS;
    if (w.loadNibWindow("DialogBioImageFilter", controller) != 0 || !controller->widget())
        return;
    root = controller->widget();
    param = BioImageFilterParams::sharedParam();
    adjustBin();
    const std::int32_t kind = intParam(param, "kind");
    if (!openCvAvailable() && kind >= 15 && kind <= 17)
        param.set("kind", 0);
    if (w.window() && image.window())
        moveWindowSideBySide(w.window(), image.window(), 0, 0, true);
    for (const char* name : {"sobelView", "laplacianView", "cannyView"})
        if (QWidget* v = named(root, name))
            v->hide();
    shownViewInEdgeDetection = named(root, "emptyView");

    if (QAbstractButton* b = button(root, "sobelButton"))
        b->setToolTip(QStringLiteral("Calculates the first, second, third, or mixed image derivatives using an "
                                     "extended Sobel operator."));
    if (QAbstractButton* b = button(root, "laplacianButton"))
        b->setToolTip(QStringLiteral("Calculates the Laplacian of an image."));
    if (QAbstractButton* b = button(root, "cannyButton"))
        b->setToolTip(QStringLiteral("Finds edges in an image using the Canny algorithm."));
    if (!openCvAvailable())
        if (QWidget* box = named(root, "edgeDetectBox")) {
            box->setEnabled(false);
            box->setToolTip(QStringLiteral("OpenCV is needed to be installed."));
        }

    // The frames from the current one to the end.
    const std::int64_t frames = image.frameCount() - image.currentFrame;
    if (frames > 1) {
        param.set("multiFrameN", frames);
    } else {
        for (const char* name : {"multiFrameSw", "multiFrameN"})
            if (QWidget* b = named(root, name))
                b->setEnabled(false);
    }

    // The fields show the working copy once; afterwards they edit it.
    for (const auto& c : keyedControls) {
        QWidget* v = tagged(root, c.tag);
        if (auto* e = qobject_cast<QLineEdit*>(v)) {
            if (c.field == Field::text)
                e->setText(QString::fromStdString(textParam(param, c.key)));
            else if (c.field == Field::real)
                e->setText(QString::fromStdString(stringf("%g", doubleParam(param, c.key))));
            else
                e->setText(QString::number(intParam(param, c.key)));
        } else if (auto* b = qobject_cast<QAbstractButton*>(v)) {
            b->setChecked(intParam(param, c.key) != 0);
        }
    }
}

vec2<std::int32_t> BioImageFilterDialog::adjustBin()
{
    return BioImageFilterParams::adjustBin(param, *img);
}

void BioImageFilterDialog::adjust()
{
    if (QWidget* box = named(root, "waveletBox"))
        box->setEnabled(isOn(root, "waveletButton"));
    const char* show = isOn(root, "sobelButton")       ? "sobelView"
                       : isOn(root, "laplacianButton") ? "laplacianView"
                       : isOn(root, "cannyButton")     ? "cannyView"
                                                       : "emptyView";
    QWidget* v = named(root, show);
    if (v && v != shownViewInEdgeDetection)
        exchangeView(v);
}

void BioImageFilterDialog::exchangeView(QWidget* v)
{
    if (!v)
        return;
    const QPoint origin = shownViewInEdgeDetection ? shownViewInEdgeDetection->pos() : QPoint(0, 0);
    if (shownViewInEdgeDetection)
        shownViewInEdgeDetection->hide();
    v->move(origin);
    v->show();
    shownViewInEdgeDetection = v;
}

void BioImageFilterDialog::menuNeedsUpdate()
{
    auto* popup = qobject_cast<QComboBox*>(tagged(root, tagWaveletK));
    if (!popup)
        return;
    const std::int32_t mode = intParam(param, "waveletMode");
    static const std::vector<int> haar = {2};
    static const std::vector<int> bspline = {103, 105, 202, 204, 206, 208, 301, 303, 305, 307, 309};
    static const std::vector<int> daubechies = {4, 6, 8, 10, 12, 14, 16, 18, 20};
    const std::vector<int>& orders = mode == 2 || mode == 3 ? haar : mode == 4 || mode == 5 ? bspline : daubechies;
    popup->clear();
    for (int k : orders)
        popup->addItem(QString::fromStdString(stringf("%d", k)), 0);
    shownWaveletMode = mode;
}

void BioImageFilterDialog::updateControls(bool parseFailed)
{
    const std::int32_t lowOrHi = intParam(param, "waveletLowOrHi");
    if (auto* label = qobject_cast<QLabel*>(tagged(root, tagCutoffLabel)))
        label->setText(lowOrHi == 2 ? QStringLiteral("center size [px]") : QStringLiteral("cutoff size [px]"));
    for (long tag : {tagPassWidthLabel, tagPassWidth})
        if (QWidget* v = tagged(root, tag))
            v->setVisible(lowOrHi == 2);
    const std::int32_t kind = intParam(param, "kind");
    for (const auto& k : kindButtons)
        if (auto* b = qobject_cast<QAbstractButton*>(tagged(root, k.tag)))
            b->setChecked(k.kind == kind);
    if (QWidget* e = tagged(root, tagExpression))
        e->setEnabled(kind == 11);
    const bool blocked = kind == 11 && parseFailed;
    if (QWidget* mark = tagged(root, tagErrorMark))
        mark->setVisible(blocked);
    if (QWidget* ok = tagged(root, tagOK))
        ok->setEnabled(!blocked);
    const std::int32_t sw = intParam(param, "multiFrameSw");
    if (auto* b = qobject_cast<QAbstractButton*>(tagged(root, tagRangeN)))
        b->setChecked(sw == 1);
    if (auto* b = qobject_cast<QAbstractButton*>(tagged(root, tagRangeAll)))
        b->setChecked(sw == 2);
    if (auto* p = qobject_cast<QComboBox*>(tagged(root, tagWaveletMode)))
        p->setCurrentIndex(intParam(param, "waveletMode"));
    if (auto* p = qobject_cast<QComboBox*>(tagged(root, tagWaveletLowOrHi)))
        p->setCurrentIndex(lowOrHi);
    if (shownWaveletMode != intParam(param, "waveletMode"))
        menuNeedsUpdate();
    if (auto* p = qobject_cast<QComboBox*>(tagged(root, tagWaveletK)))
        p->setCurrentIndex(intParam(param, "waveletK"));
}

bool BioImageFilterDialog::readControl(long tag)
{
    for (const auto& c : keyedControls) {
        if (c.tag != tag)
            continue;
        QWidget* v = tagged(root, tag);
        if (auto* e = qobject_cast<QLineEdit*>(v)) {
            const std::string text = e->text().toStdString();
            if (c.field == Field::text) {
                param.set(c.key, text);
            } else {
                // A field that holds no number keeps the value it had.
                char* end = nullptr;
                const double x = std::strtod(text.c_str(), &end);
                if (end == text.c_str() || !std::isfinite(x))
                    return true;
                if (c.field == Field::real)
                    param.set(c.key, x);
                else
                    param.set(c.key, std::int64_t(std::clamp(std::trunc(x), -2147483648.0, 2147483647.0)));
            }
        } else if (auto* p = qobject_cast<QComboBox*>(v)) {
            param.set(c.key, std::int64_t(std::max(p->currentIndex(), 0)));
        } else if (auto* b = qobject_cast<QAbstractButton*>(v)) {
            param.set(c.key, b->isChecked());
        }
        return true;
    }
    return false;
}

int filterCommand(BioImage& image)
{
    windowT w;
    BioImageFilterDialog dialog(image, w);
    if (!dialog.loaded())
        return kStatusError;
    if (kv::host::Window* win = w.window(); win && !win->isVisible())
        win->show();

    int parseStatus = parseExpression(textParam(dialog.param, "functionFilterCmd"));
    std::unique_ptr<BioImage> preview;
    auto refresh = [&] {
        dialog.updateControls(parseStatus != 0);
        // The preview filters the current frame only.
        kv::Value single = dialog.param;
        single.set("multiFrameSw", 0);
        single.set("allZ", false);
        const int st = runFilter(image, single, preview.get(), &preview);
        if (st != 0 && QGuiApplication::mouseButtons() == Qt::NoButton)
            alertForError(st);
        dialog.adjust();
    };
    refresh();

    std::vector<kv::host::Window*> others;
    for (BioImage* im : {&image, preview.get()})
        if (im && im->window())
            others.push_back(im->window());
    auto handler = [&](long tag, const kv::host::ModalEvent&) -> long {
        if (tag == tagOK || tag == tagCancel)
            return tag;
        if (tag <= 0)
            return 0;
        for (const auto& k : kindButtons)
            if (k.tag == tag) {
                dialog.param.set("kind", k.kind);
                refresh();
                return 0;
            }
        if (tag == tagRangeN || tag == tagRangeAll) {
            const std::int32_t to = tag == tagRangeN ? 1 : 2;
            dialog.param.set("multiFrameSw", intParam(dialog.param, "multiFrameSw") == to ? 0 : to);
            refresh();
            return 0;
        }
        dialog.readControl(tag);
        if (tag == tagExpression)
            parseStatus = parseExpression(textParam(dialog.param, "functionFilterCmd"));
        refresh();
        return 0;
    };
    const long end = runModalPanel(w.window(), nullptr, handler, &others,
                                   [](const kv::host::ModalEvent&) { return false; });
    int st = kStatusCancelled;
    if (end == tagOK) {
        dialog.adjustBin();
        BioImageFilterParams::setSharedParam(dialog.param);
        if (preview) {
            st = runFilter(image, dialog.param, preview.get(), nullptr);
            if (BioImage::adoptNewImage)
                BioImage::adoptNewImage(std::move(preview));  // the result lives on in its window
        } else {
            st = runFilter(image, dialog.param, nullptr, nullptr);
        }
    }
    preview.reset();  // after Cancel: the preview goes with its window
    w.close();
    return st;
}

namespace {

} // namespace

void installDigitalFilterHook()
{
    // The shared settings with binning in place of the filter kind, on one image.
    BioImage::applySharedDigitalFilter = [](BioImage& image, std::int32_t binX, std::int32_t binY,
                                            std::unique_ptr<BioImage>& out) {
        kv::Value params = BioImageFilterParams::sharedParam();
        params.set("kind", kv::Value(1));
        params.set("binx", kv::Value(binX));
        params.set("biny", kv::Value(binY));
        params.set("multiFrameSw", kv::Value(0));
        BioImageFilterParams::adjustBin(params, image);
        return runFilter(image, params, nullptr, &out);
    };
}

namespace {

bool installFilterCommand()
{
    installDigitalFilterHook();
    setImageCommandAction(31013, [](BioImage& im, messageT&) { return filterCommand(im); });
    return true;
}

} // namespace

bool kdFilterCommandInstalled = installFilterCommand();
