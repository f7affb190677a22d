// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_SHA1DIGEST_P_H
#define OVRIN_SHA1DIGEST_P_H

#include <QByteArray>

#include <memory>

namespace Ovrin {

// SHA-1 through the system's crypto library, which hashes more than twice as fast as the
// toolkit's own code. Large transfers hand their chunks to a helper thread, so hashing runs
// beside writing instead of after it; result() waits for what is still queued.
class Sha1Digest
{
    Q_DISABLE_COPY(Sha1Digest)

public:
    Sha1Digest();
    ~Sha1Digest();

    // Sets up the digest library, once per process; digests made afterwards start without that
    // cost. Thread-safe.
    static void prepare();

    void addData(const char *data, int length);
    // The chunk is shared, not copied, when it goes to the helper thread.
    void addData(const QByteArray &data);
    void reset();
    // The 20 raw bytes of the data so far; more data may follow.
    QByteArray result() const;

private:
    struct Context;
    std::unique_ptr<Context> d;
};

} // namespace Ovrin

#endif // OVRIN_SHA1DIGEST_P_H
