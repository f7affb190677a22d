// SPDX-License-Identifier: LGPL-2.1-or-later
#include "verbosewriteradminoutput.h"

#include "remoteclient.h"
#include "remotefileengine.h"

#include <QDebug>
#include <QDir>

namespace Ovrin {

// Writes log data to one fixed path through the remote client's file engine. The constructor keeps
// the path cleaned, and write() compares names with it, asks the engine what lies there, then
// opens, writes and closes. The client's active state is noted first and put back last.
VerboseWriterAdminOutput::VerboseWriterAdminOutput(const QString &allowedFileName)
    : m_allowedFileName(QDir::cleanPath(allowedFileName))
{ }

bool VerboseWriterAdminOutput::write(const QString &fileName, QIODevice::OpenMode openMode, const QByteArray &data)
{
    // The comparison is textual: /opt/a/../a/log matches /opt/a/log. An empty allowed name refuses
    // every write.
    if (m_allowedFileName.isEmpty() || QDir::cleanPath(fileName) != m_allowedFileName) {
        qWarning().noquote() << "Not writing" << fileName << "with administrator rights: it is not the "
                                                             "installation log's place.";
        return false;
    }

    RemoteClient &client = RemoteClient::instance();
    const bool wasActive = client.isActive();
    if (!wasActive)
        client.setActive(true);
    bool opened = false;
    // Activation can fail; opened then stays false.
    if (client.isActive()) {
        RemoteFileEngine engine;
        engine.setFileName(m_allowedFileName);
        const auto flags = engine.fileFlags(QAbstractFileEngine::LinkType | QAbstractFileEngine::FileType
                                            | QAbstractFileEngine::ExistsFlag);
        // A missing file passes, so that open() can still create it; an existing directory does
        // not.
        if (flags.testFlag(QAbstractFileEngine::LinkType)
            || (flags.testFlag(QAbstractFileEngine::ExistsFlag) && !flags.testFlag(QAbstractFileEngine::FileType))) {
            qWarning().noquote() << "Not writing the installation log" << m_allowedFileName
                                 << "with administrator rights: it is a link or no file.";
        } else {
            opened = engine.open(openMode);
            if (opened) {
                engine.write(data.constData(), data.size());
                engine.close();
            }
        }
    }
    // The engine has left its scope by now, so it is destroyed while the client is still active.
    if (!wasActive)
        client.setActive(false);
    return opened;
}

} // namespace Ovrin
