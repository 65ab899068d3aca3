/* A stand-in for NVIDIA's management library with the same C entry points,
 * for the graphics sampler's tests. nvmlInit_v2 reads the file named by
 * $VELMARIS_NVML_STANDIN, one instruction per line:
 *   device <domain> <bus> <device> <gpu %> <used> <total> <name…>   (hex address)
 *   fail <function> <code>      that entry point returns code for every device
 *   initfail <code>             nvmlInit_v2 returns code
 * nvmlShutdown appends "shutdown" to $VELMARIS_NVML_STANDIN_LOG. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int nvmlReturn_t;
typedef struct Dev* nvmlDevice_t;
typedef struct {
    unsigned int gpu, memory;
} nvmlUtilization_t;
typedef struct {
    unsigned long long total, free, used;
} nvmlMemory_t;
/* Filled in through the caller's pointer, so field order and array sizes must agree with the
   declaration the caller was built with. */
typedef struct {
    char busIdLegacy[16];
    unsigned int domain, bus, device, pciDeviceId, pciSubSystemId;
    char busId[32];
} nvmlPciInfo_t;

/* One scripted device. The handle given to callers is the address of its slot in devs, so a later
   nvmlInit_v2 that refills the slot changes what an old handle reads. */
struct Dev {
    unsigned domain, bus, device, gpu;
    unsigned long long used, total;
    char name[96];
};

#define MAX_DEVS 8
static struct Dev devs[MAX_DEVS];
static int ndevs;
/* Entry i pairs with failCodes[i]; 64 bytes hold the 63 characters that the scan below accepts and
   the terminator. */
static char failing[16][64];
static int failCodes[16];
static int nfail;
static int initCode;

/* Returns the scripted code for fn, or 0, which the entry points take as leave to go on. If a
   function is listed twice, the first entry wins. */
static int failure(const char* fn)
{
    for (int i = 0; i < nfail; ++i)
        if (strcmp(failing[i], fn) == 0)
            return failCodes[i];
    return 0;
}

nvmlReturn_t nvmlInit_v2(void)
{
    /* Starting from zero lets a test call init again with another script. With no variable set, or
       a file that can't be opened, init succeeds with no devices. */
    ndevs = nfail = initCode = 0;
    const char* path = getenv("VELMARIS_NVML_STANDIN");
    FILE* f = path ? fopen(path, "r") : NULL;
    if (!f)
        return 0;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        struct Dev d;
        int off = 0;
        memset(&d, 0, sizeof d);
        /* The %n conversion isn't counted, hence 6. The blank before it skips the space, so off is
           where the name begins: in "device 0 1 0 35 100 400 Test GPU" it is 24. A ninth device
           line matches no branch and is ignored. */
        if (ndevs < MAX_DEVS &&
            sscanf(line, "device %x %x %x %u %llu %llu %n", &d.domain, &d.bus, &d.device, &d.gpu, &d.used, &d.total,
                   &off) == 6) {
            /* Copies at most 95 bytes into a zeroed struct, so a long name is cut but still
               terminated. */
            strncpy(d.name, line + off, sizeof d.name - 1);
            d.name[strcspn(d.name, "\n")] = 0;
            devs[ndevs++] = d;
        } else if (nfail < 16 && sscanf(line, "fail %63s %d", failing[nfail], &failCodes[nfail]) == 2) {
            /* The scan wrote straight into the next free slot; it counts only now that both name
               and code were read, so a half-matched line leaves no entry. */
            ++nfail;
        } else {
            sscanf(line, "initfail %d", &initCode);
        }
    }
    fclose(f);
    return initCode;
}

nvmlReturn_t nvmlShutdown(void)
{
    const char* path = getenv("VELMARIS_NVML_STANDIN_LOG");
    FILE* f = path ? fopen(path, "a") : NULL;
    if (f) {
        fputs("shutdown\n", f);
        fclose(f);
    }
    return 0;
}

nvmlReturn_t nvmlDeviceGetCount_v2(unsigned int* n)
{
    int e = failure("nvmlDeviceGetCount_v2");
    if (e)
        return e;
    *n = (unsigned)ndevs;
    return 0;
}

nvmlReturn_t nvmlDeviceGetHandleByIndex_v2(unsigned int i, nvmlDevice_t* d)
{
    int e = failure("nvmlDeviceGetHandleByIndex_v2");
    if (e)
        return e;
    if (i >= (unsigned)ndevs)
        return 2; /* NVML_ERROR_INVALID_ARGUMENT */
    *d = &devs[i];
    return 0;
}

nvmlReturn_t nvmlDeviceGetUtilizationRates(nvmlDevice_t d, nvmlUtilization_t* u)
{
    int e = failure("nvmlDeviceGetUtilizationRates");
    if (e)
        return e;
    u->gpu = d->gpu;
    u->memory = 0;
    return 0;
}

nvmlReturn_t nvmlDeviceGetMemoryInfo(nvmlDevice_t d, nvmlMemory_t* m)
{
    int e = failure("nvmlDeviceGetMemoryInfo");
    if (e)
        return e;
    m->used = d->used;
    m->total = d->total;
    /* Derived, not scripted: 100 used of 400 leaves 300. */
    m->free = d->total - d->used;
    return 0;
}

nvmlReturn_t nvmlDeviceGetName(nvmlDevice_t d, char* name, unsigned int length)
{
    int e = failure("nvmlDeviceGetName");
    if (e)
        return e;
    /* The terminator counts too: an eight-character name needs a length of at least 9. */
    if (strlen(d->name) + 1 > length)
        return 7; /* NVML_ERROR_INSUFFICIENT_SIZE */
    strcpy(name, d->name);
    return 0;
}

nvmlReturn_t nvmlDeviceGetPciInfo_v3(nvmlDevice_t d, nvmlPciInfo_t* p)
{
    int e = failure("nvmlDeviceGetPciInfo_v3");
    if (e)
        return e;
    memset(p, 0, sizeof *p);
    p->domain = d->domain;
    p->bus = d->bus;
    p->device = d->device;
    /* Domain 0, bus 0x65, device 0 gives "00000000:65:00.0". busIdLegacy stays empty from the
       memset. */
    snprintf(p->busId, sizeof p->busId, "%08X:%02X:%02X.0", d->domain, d->bus, d->device);
    return 0;
}
