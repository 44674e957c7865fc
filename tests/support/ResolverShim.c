/* A name resolver that answers when a test says so, preloaded into a test
 * program (LD_PRELOAD): getaddrinfo for one host name is held, as a DNS server
 * that does not answer holds it, and then answered with 127.0.0.1 (or failed);
 * every other name goes to the C library's own resolver.
 *
 * Set up from the environment when the library loads:
 *   VELTRIX_RESOLVER_SHIM_NAME   the host name to hold (nothing is held without one)
 *   VELTRIX_RESOLVER_SHIM_DELAY  "never": held until told (see below);
 *                                "fail": fails at once, as on a machine without a network;
 *                                a number: answered that many milliseconds after the lookup began
 * or, in a program that preloads it, through the functions declared in
 * ResolverShim.h (found with dlsym, so a program also runs without the shim).
 *
 * A held lookup's thread is named "resolver-shim" while it waits, so a test can
 * tell the lookups its resolver still holds from threads left behind. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#define SHIM_EXPORT __attribute__ ((visibility ("default")))

enum { delayNever = -1, delayFail = -2 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed;
static char heldName[256];
static int delayMs = delayNever;
static int64_t answerAtNs = INT64_MAX;   /* every held lookup answers by then */
static atomic_int held;
static atomic_int seen;

typedef int (*GetAddrInfo) (const char*, const char*, const struct addrinfo*, struct addrinfo**);

static int64_t nowNs (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

static int parseDelay (const char* text)
{
    if (text == NULL || strcmp (text, "never") == 0)
        return delayNever;
    if (strcmp (text, "fail") == 0)
        return delayFail;
    return atoi (text);
}

__attribute__ ((constructor)) static void setUp (void)
{
    pthread_condattr_t attributes;
    pthread_condattr_init (&attributes);
    pthread_condattr_setclock (&attributes, CLOCK_MONOTONIC);
    pthread_cond_init (&changed, &attributes);
    pthread_condattr_destroy (&attributes);

    const char* name = getenv ("VELTRIX_RESOLVER_SHIM_NAME");
    if (name != NULL)
        strncpy (heldName, name, sizeof (heldName) - 1);
    delayMs = parseDelay (getenv ("VELTRIX_RESOLVER_SHIM_DELAY"));
}

SHIM_EXPORT void veltrix_resolver_shim_configure (const char* name, const char* delay)
{
    pthread_mutex_lock (&lock);
    memset (heldName, 0, sizeof (heldName));
    if (name != NULL)
        strncpy (heldName, name, sizeof (heldName) - 1);
    delayMs = parseDelay (delay);
    answerAtNs = INT64_MAX;
    pthread_cond_broadcast (&changed);
    pthread_mutex_unlock (&lock);
}

SHIM_EXPORT void veltrix_resolver_shim_answer_in (int ms)
{
    pthread_mutex_lock (&lock);
    answerAtNs = nowNs() + (int64_t) ms * 1000000;
    pthread_cond_broadcast (&changed);
    pthread_mutex_unlock (&lock);
}

SHIM_EXPORT int veltrix_resolver_shim_held (void) { return atomic_load (&held); }
SHIM_EXPORT int veltrix_resolver_shim_seen (void) { return atomic_load (&seen); }

/* Holds the calling thread until its lookup is to be answered; false when it is to fail. */
static int holdLookup (void)
{
    char earlierName[16] = { 0 };
    pthread_getname_np (pthread_self(), earlierName, sizeof (earlierName));
    pthread_setname_np (pthread_self(), "resolver-shim");
    atomic_fetch_add (&held, 1);

    const int64_t began = nowNs();
    pthread_mutex_lock (&lock);
    for (;;)
    {
        int64_t due = answerAtNs;
        if (delayMs >= 0 && began + (int64_t) delayMs * 1000000 < due)
            due = began + (int64_t) delayMs * 1000000;
        if (delayMs == delayFail || nowNs() >= due)
            break;

        if (due == INT64_MAX)
            pthread_cond_wait (&changed, &lock);
        else
        {
            struct timespec until = { (time_t) (due / 1000000000), (long) (due % 1000000000) };
            pthread_cond_timedwait (&changed, &lock, &until);
        }
    }
    const int answer = delayMs != delayFail;
    pthread_mutex_unlock (&lock);

    atomic_fetch_sub (&held, 1);
    pthread_setname_np (pthread_self(), earlierName);
    return answer;
}

SHIM_EXPORT int getaddrinfo (const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result)
{
    static GetAddrInfo real;
    if (real == NULL)
        real = (GetAddrInfo) dlsym (RTLD_NEXT, "getaddrinfo");

    pthread_mutex_lock (&lock);
    const int ours = node != NULL && heldName[0] != '\0' && strcasecmp (node, heldName) == 0;
    pthread_mutex_unlock (&lock);

    if (! ours)
        return real (node, service, hints, result);

    atomic_fetch_add (&seen, 1);
    if (! holdLookup())
        return EAI_AGAIN;

    return real ("127.0.0.1", service, hints, result);
}
