#pragma once
/* The drive's NVMe SMART / Health Information log (log page 02h, 512
 * bytes), read with the one admin command Get Log Page on the namespace's
 * block node, and the twelve fields the health service uses. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct velm_nvme_smart_data {
    uint8_t critical_warning;   /* byte 0 */
    uint16_t temperature;       /* bytes 1-2, kelvins */
    uint8_t available_spare;    /* byte 3, percent */
    uint8_t spare_threshold;    /* byte 4, percent */
    uint8_t percentage_used;    /* byte 5, may exceed 100 */
    uint64_t data_units_read;   /* low half of bytes 32-47; 1 unit = 512000 bytes */
    uint64_t data_units_written; /* low half of bytes 48-63 */
    uint64_t power_cycles;      /* low half of bytes 112-127 */
    uint64_t power_on_hours;    /* low half of bytes 128-143 */
    uint64_t unsafe_shutdowns;  /* low half of bytes 144-159 */
    uint64_t media_errors;      /* low half of bytes 160-175 */
    uint64_t error_log_entries; /* low half of bytes 176-191 */
} velm_nvme_smart_data;

enum { VELM_NVME_SMART_LOG_SIZE = 512 };

/* Copies the twelve fields out of a whole 512-byte log page (little-endian
 * counters, 128-bit ones cut to their low 64 bits). record is zeroed first. */
void velm_nvme_smart_parse(const unsigned char page[VELM_NVME_SMART_LOG_SIZE], velm_nvme_smart_data* record);

/* Opens devnode ("/dev/nvme0n1") read-only and sends Get Log Page 02h for
 * all namespaces. Returns 0 with the record filled; a positive NVMe status
 * when the controller refused the command; a negative errno when the node
 * could not be opened or the kernel refused the call (-EACCES / -EPERM
 * without administrator rights, -ENOTTY or -EINVAL on a device that is not
 * NVMe, -EINVAL for a null argument). On every failure the record, when
 * given, is all zero. */
int velm_nvme_smart_read(const char* devnode, velm_nvme_smart_data* record);

#ifdef __cplusplus
}
#endif
