// Dependencies between the program's libraries point one way. Each library
// is compiled with the include folders of its own layer and those below it;
// this test reads every source file and fails on a quoted include of a
// header that lives in a layer above the file's own, so an upward include
// is caught even where an include path would let it compile.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Each layer's folder and the layers it builds on directly (as the libraries
// link in CMakeLists.txt). A folder holds the files directly inside it; the
// views also hold their family subfolders.
struct Layer {
    QString folder;
    QStringList below;
    bool withSubfolders = false;
};

const std::vector<Layer>& layers()
{
    static const std::vector<Layer> l = {
        {"Shared", {}},
        {"Sources/Platform", {"Shared"}},
        {"Sources/Samplers", {"Sources/Platform"}},
        {"Sources", {"Sources/Samplers"}},
        {"Sources/History", {"Sources"}},
        {"Sources/Alerts", {"Sources/History"}},
        {"Sources/DriveToolkit", {"Sources"}},
        {"Sources/Themes", {"Sources/Alerts"}},
        {"Sources/Views", {"Sources/Themes"}, true},
        {"Sources/DriveToolkit/Panes", {"Sources/Views", "Sources/DriveToolkit"}},
        {"Sources/MenuBar", {"Sources/DriveToolkit/Panes"}},
        {"Sources/WidgetSupport", {"Sources/MenuBar"}},
    };
    return l;
}

// The layer folder a file of the tree belongs to, or empty for files outside
// the layered libraries (the program's entry, the widget side, tests).
QString layerOf(const QString& relativePath)
{
    if (relativePath == QLatin1String("Sources/main.cpp"))
        return {}; // the program's entry stands above every layer
    const QString dir = QFileInfo(relativePath).path();
    for (const Layer& l : layers())
        if (dir == l.folder || (l.withSubfolders && dir.startsWith(l.folder + u'/') && dir.count(u'/') == 2))
            return l.folder;
    return {};
}

std::set<QString> reachable(const QString& folder)
{
    std::set<QString> out{folder};
    std::vector<QString> todo{folder};
    while (!todo.empty()) {
        const QString f = todo.back();
        todo.pop_back();
        for (const Layer& l : layers())
            if (l.folder == f)
                for (const QString& b : l.below)
                    if (out.insert(b).second)
                        todo.push_back(b);
    }
    return out;
}

// "file: include → layer" for every quoted include of a header that lives
// only in layers the file's layer does not build on.
QStringList upwardIncludes(const QString& root)
{
    std::map<QString, std::set<QString>> headerLayers; // header name → layers holding one
    std::vector<std::pair<QString, QString>> files;    // relative path, layer
    QDirIterator it(root, {"*.h", "*.cpp", "*.c"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(root).relativeFilePath(it.next());
        const QString layer = layerOf(rel);
        if (layer.isEmpty())
            continue;
        files.emplace_back(rel, layer);
        if (rel.endsWith(QLatin1String(".h")))
            headerLayers[QFileInfo(rel).fileName()].insert(layer);
    }
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"),
                                            QRegularExpression::MultilineOption);
    QStringList out;
    for (const auto& [rel, layer] : files) {
        QFile f(root + u'/' + rel);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        const std::set<QString> allowed = reachable(layer);
        for (auto m = include.globalMatch(text); m.hasNext();) {
            const QString name = QFileInfo(m.next().captured(1)).fileName();
            const auto found = headerLayers.find(name);
            if (found == headerLayers.end())
                continue; // a system, Qt or generated header
            bool ok = false;
            for (const QString& l : found->second)
                ok = ok || allowed.count(l);
            if (!ok)
                out << rel + QStringLiteral(": ") + name + QStringLiteral(" → ") + *found->second.begin();
        }
    }
    out.sort();
    return out;
}

void write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(LayeringTest, NoSourceFileIncludesAHeaderOfALayerAboveIt)
{
    const QString root = QStringLiteral(VELMARIS_SOURCE_DIR);
    ASSERT_TRUE(QFile::exists(root + "/Sources/Platform")) << root.toStdString();
    EXPECT_EQ(upwardIncludes(root).join(u'\n').toStdString(), "");
}

// The check itself, on a small tree: an include into a higher layer is
// reported wherever it points from; includes downward, within a layer and of
// system headers are not.
TEST(LayeringTest, UpwardIncludesAreFoundInAPlantedTree)
{
    QTemporaryDir tmp;
    const QString r = tmp.path();
    write(r + "/Sources/Platform/Clock.h", "#pragma once\n");
    write(r + "/Sources/Platform/Clock.cpp", "#include \"Clock.h\"\n#include <QString>\n");
    write(r + "/Sources/Samplers/CPU.h", "#pragma once\n#include \"Clock.h\"\n");
    write(r + "/Sources/Views/Tiles/Tile.h", "#pragma once\n#include \"CPU.h\"\n#include \"Row.h\"\n");
    write(r + "/Sources/Views/Components/Row.h", "#pragma once\n");
    write(r + "/Sources/Platform/Bad.cpp", "#include \"Clock.h\"\n  #  include \"Views/Tiles/Tile.h\"\n");
    write(r + "/Sources/DriveToolkit/Engine.cpp", "#include \"Row.h\"\n#include \"CPU.h\"\n");
    EXPECT_EQ(upwardIncludes(r).join(u'\n').toStdString(), "Sources/DriveToolkit/Engine.cpp: Row.h → Sources/Views\n"
                                                          "Sources/Platform/Bad.cpp: Tile.h → Sources/Views");
}

} // namespace
