// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sha1digest_p.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadStorage>

#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace Ovrin {

namespace {

// Below this much data a helper thread costs more than it saves.
constexpr qint64 HelperThreshold = 4 * 1024 * 1024;
// Queued data is bounded; the producer waits when the helper falls behind.
constexpr qint64 MaxQueued = 2 * 1024 * 1024;

// The digest library, loaded on first use: a process that computes no digest neither maps nor
// relocates it, which spares every such run a millisecond and over a mebibyte of memory.
struct Crypto
{
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_MD_CTX_copy_ex) copyContext = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    decltype(&EVP_sha1) sha1 = nullptr;
    decltype(&OPENSSL_thread_stop) threadStop = nullptr;
};

template<typename Function> bool resolve(void *library, const char *name, Function *function)
{
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

const Crypto &crypto()
{
    static const Crypto loaded = [] {
        Crypto c;
        // The library the program was built against, by its versioned name.
        void *library = dlopen(OVRIN_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        const bool resolved = library && resolve(library, "EVP_MD_CTX_new", &c.newContext)
            && resolve(library, "EVP_MD_CTX_free", &c.freeContext)
            && resolve(library, "EVP_MD_CTX_copy_ex", &c.copyContext)
            && resolve(library, "EVP_DigestInit_ex", &c.init) && resolve(library, "EVP_DigestUpdate", &c.update)
            && resolve(library, "EVP_DigestFinal_ex", &c.final) && resolve(library, "EVP_sha1", &c.sha1)
            && resolve(library, "OPENSSL_thread_stop", &c.threadStop);
        if (!resolved) {
            // Like a library missing at start: nothing can check a download without it.
            const char *error = dlerror();
            std::fprintf(stderr, "Cannot load the digest library %s: %s\n", OVRIN_CRYPTO_LIBRARY,
                         error ? error : "a function is missing");
            std::abort();
        }
        return c;
    }();
    return loaded;
}

// The library keeps some state per thread and frees it when the thread ends. A thread of the
// toolkit counts as ended to whoever waits for it before that, so the library's own clean-up at
// exit could come first and leave the state behind: such a thread frees it while it still runs.
struct ThreadState
{
    ~ThreadState() { crypto().threadStop(); }
};

void releaseThreadStateAtEnd()
{
    static QThreadStorage<ThreadState *> states;
    // The main thread's state goes with the library's clean-up at exit.
    const QCoreApplication *application = QCoreApplication::instance();
    if (!states.hasLocalData() && (!application || QThread::currentThread() != application->thread()))
        states.setLocalData(new ThreadState);
}

void update(EVP_MD_CTX *context, const char *data, int length)
{
    // Only an allocation failure can make these fail; carrying on would give wrong digests.
    if (length > 0 && crypto().update(context, data, size_t(length)) != 1)
        std::abort();
}

} // namespace

struct Sha1Digest::Context
{
    Context()
        : context(crypto().newContext())
    {
    }

    ~Context()
    {
        if (helper.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stop = true;
            }
            changed.notify_all();
            helper.join();
        }
        crypto().freeContext(context);
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stop || !queue.empty(); });
            if (queue.empty())
                return;
            const QByteArray chunk = queue.front();
            queue.pop_front();
            busy = true;
            lock.unlock();
            update(context, chunk.constData(), chunk.size());
            lock.lock();
            busy = false;
            queued -= chunk.size();
            changed.notify_all();
        }
    }

    // Waits until the helper has hashed everything; the context is then ours alone.
    void drain()
    {
        if (!helper.joinable())
            return;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return queue.empty() && !busy; });
    }

    EVP_MD_CTX *context;
    qint64 total = 0;

    std::thread helper;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> queue;
    qint64 queued = 0;
    bool busy = false;
    bool stop = false;
};

Sha1Digest::Sha1Digest()
    : d(std::make_unique<Context>())
{
    releaseThreadStateAtEnd();
    reset();
}

Sha1Digest::~Sha1Digest() = default;

void Sha1Digest::prepare()
{
    static const bool prepared = [] {
        Sha1Digest digest;
        return true;
    }();
    Q_UNUSED(prepared)
}

void Sha1Digest::reset()
{
    d->drain();
    d->total = 0;
    if (!d->context || crypto().init(d->context, crypto().sha1(), nullptr) != 1)
        std::abort();
}

void Sha1Digest::addData(const char *data, int length)
{
    d->drain();
    d->total += length;
    update(d->context, data, length);
}

void Sha1Digest::addData(const QByteArray &data)
{
    d->total += data.size();
    if (!d->helper.joinable()) {
        if (d->total < HelperThreshold) {
            update(d->context, data.constData(), data.size());
            return;
        }
        Context *context = d.get();
        d->helper = std::thread([context] { context->run(); });
    }
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        d->changed.wait(lock, [this] { return d->queued < MaxQueued; });
        d->queue.push_back(data);
        d->queued += data.size();
    }
    d->changed.notify_all();
}

QByteArray Sha1Digest::result() const
{
    d->drain();
    const Crypto &c = crypto();
    EVP_MD_CTX *copy = c.newContext();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || c.copyContext(copy, d->context) != 1 || c.final(copy, digest, &length) != 1)
        std::abort();
    c.freeContext(copy);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace Ovrin
