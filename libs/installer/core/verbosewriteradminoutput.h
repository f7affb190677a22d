// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_VERBOSEWRITERADMINOUTPUT_H
#define OVRIN_VERBOSEWRITERADMINOUTPUT_H

#include "verbosewriter.h"

namespace Ovrin {

// Writes the installation log with administrator rights, through the privileged server, when
// the plain way failed. It writes only the one file it was made for (the log's place in the
// target directory), and never through a link or into something that is no file. A client
// that is not active is made active for the write and inactive again after it.
class VerboseWriterAdminOutput : public VerboseWriterOutput
{
public:
    explicit VerboseWriterAdminOutput(const QString &allowedFileName);

    // True when the file was opened, whatever the write gave.
    bool write(const QString &fileName, QIODevice::OpenMode openMode, const QByteArray &data) override;

private:
    QString m_allowedFileName;
};

} // namespace Ovrin

#endif // OVRIN_VERBOSEWRITERADMINOUTPUT_H
