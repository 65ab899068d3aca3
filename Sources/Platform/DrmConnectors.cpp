/*
 * Builds the list of monitors from the kernel's DRM directory and matches its connector names
 * against those of the window system. Each connector directory's EDID goes through parseEdid, and
 * the result is joined with what the directory name alone tells: the connection word and whether
 * the panel is built in. A connector without a usable EDID is left out. No state is kept between
 * calls, so each reading scans the directory again.
 */
#include "DrmConnectors.h"

#include "Edid.h"

#include <QDir>
#include <QRegularExpression>

namespace {
// "HDMI-A-1" → "HDMI-A": the kernel appends the connector's number.
QString connectorType(const QString& connector)
{
    const int dash = connector.lastIndexOf(u'-');
    // A name with no dash, or only a leading one, is returned whole.
    return dash > 0 ? connector.left(dash) : connector;
}

QString canonicalConnector(QString s)
{
    // Upper case must come first, since the prefix tests below are case-sensitive. "HDMI-A-1"
    // becomes "HDMIA1" and then "HDMI1", the same as "HDMI-1".
    s = s.toUpper();
    s.remove(u'-');
    // X drivers and compositors call HDMI type A connectors plain "HDMI".
    if (s.startsWith(u"HDMIA") || s.startsWith(u"HDMIB"))
        s.remove(4, 1);
    return s;
}
} // namespace

QString connectionForConnectorType(const QString& type)
{
    const QString upper = type.toUpper();
    if (upper == u"DP")
        return QStringLiteral("DisplayPort");
    if (upper == u"HDMI" || upper == u"HDMI-A" || upper == u"HDMI-B")
        return QStringLiteral("HDMI");
    return type;
}

bool isBuiltInConnector(const QString& name)
{
    const QString upper = name.toUpper();
    return upper.startsWith(u"EDP") || upper.startsWith(u"LVDS") || upper.startsWith(u"DSI");
}

bool sameConnector(const QString& outputName, const QString& connector)
{
    // Without the empty check, two empty names would count as the same connector.
    return !outputName.isEmpty() && canonicalConnector(outputName) == canonicalConnector(connector);
}

std::vector<FramebufferInfo> readDrmConnectors(const FsRoot& root)
{
    static const QRegularExpression entry(QStringLiteral("^card\\d+-(.+)$"));
    std::vector<FramebufferInfo> out;
    const QStringList names = QDir(root.qpath("/sys/class/drm")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& dir : names) {
        const auto m = entry.match(dir);
        // "card0-HDMI-A-1" passes and captures "HDMI-A-1"; a bare "card0" does not.
        if (!m.hasMatch())
            continue;
        const auto raw = root.read("/sys/class/drm/" + dir.toStdString() + "/edid", 64 * 1024);
        if (!raw)
            continue;
        const auto edid = parseEdid(QByteArray::fromStdString(*raw));
        if (!edid)
            continue;
        FramebufferInfo fb;
        fb.vendor = edid->vendor;
        fb.product = edid->product;
        fb.serial = edid->serial;
        fb.name = edid->name;
        fb.maxRefresh = edid->maxRefresh;
        fb.connector = m.captured(1);
        fb.connection = connectionForConnectorType(connectorType(fb.connector));
        fb.builtIn = isBuiltInConnector(fb.connector);
        out.push_back(std::move(fb));
    }
    return out;
}
