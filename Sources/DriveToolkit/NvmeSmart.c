/*
 * Fetches a 512-byte health log page from an NVMe device through the kernel's admin-command ioctl
 * and unpacks it into a plain record. The record is zeroed first and parsed only after the ioctl
 * returns 0, so a failed read leaves no half-filled values. Parsing needs no device, just a
 * complete page in memory.
 */
#include "NvmeSmart.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static uint64_t le64(const unsigned char* p)
{
    uint64_t v = 0;
    /* Starts at the most significant byte, so each shift makes room for the next lower one: bytes
       01 02 followed by six zeros give 0x0201, or 513. */
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void velm_nvme_smart_parse(const unsigned char page[VELM_NVME_SMART_LOG_SIZE], velm_nvme_smart_data* r)
{
    memset(r, 0, sizeof *r);
    r->critical_warning = page[0];
    /* For example, bytes 2C 01 give 0x012C, or 300 kelvins. */
    r->temperature = (uint16_t)(page[1] | (page[2] << 8));
    r->available_spare = page[3];
    r->spare_threshold = page[4];
    r->percentage_used = page[5];
    r->data_units_read = le64(page + 32);
    r->data_units_written = le64(page + 48);
    r->power_cycles = le64(page + 112);
    r->power_on_hours = le64(page + 128);
    r->unsafe_shutdowns = le64(page + 144);
    r->media_errors = le64(page + 160);
    r->error_log_entries = le64(page + 176);
}

int velm_nvme_smart_read(const char* devnode, velm_nvme_smart_data* record)
{
    if (!record || !devnode)
        return -EINVAL;
    memset(record, 0, sizeof *record);
    /* O_NONBLOCK: a removable drive without a medium still opens. */
    int fd = open(devnode, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -errno;
    unsigned char page[VELM_NVME_SMART_LOG_SIZE];
    memset(page, 0, sizeof page);
    struct nvme_admin_cmd cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.opcode = 0x02;        /* Get Log Page */
    cmd.nsid = 0xFFFFFFFFu;   /* the controller as a whole */
    cmd.addr = (uint64_t)(uintptr_t)page;
    cmd.data_len = sizeof page;
    cmd.cdw10 = 0x007F0002u;  /* (512 / 4 - 1) dwords << 16 | log id 02h */
    int rc = ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    /* Saved before close, which may overwrite errno. */
    int err = errno;
    close(fd);
    if (rc < 0)
        return -err;
    if (rc > 0)
        return rc; /* the controller's status field */
    velm_nvme_smart_parse(page, record);
    return 0;
}
