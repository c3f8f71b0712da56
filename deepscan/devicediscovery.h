// Device discovery: the physical disks, the lettered drives, the hidden partitions and
// uncovered stretches of each disk, and whole disks on which nothing was found, into DiskList
// and DriveList (core/devicelists.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/diskreader.h"
#include "core/volumecontext.h"

// The thread procedure; job is the address of the job's std::atomic<uint32_t> status word
// (0 running, 2 stop requested, 3 done). Publishes the lists only when not stopped.
uint32_t GetAllPartInfoThread(void* job);
// Starts GetAllPartInfoThread on its own thread over the status word, after the previous
// discovery thread has ended. `ended`, when given, is called on that thread once the discovery
// is over (DeviceDiscoveryRunning is false by then): a window that waits without a box posts
// itself a message from it.
void StartDeviceDiscovery(std::atomic<uint32_t>* status, std::function<void()> ended = {});
// True from StartDeviceDiscovery until its thread has left GetAllPartInfoThread, also after its
// job was stopped: the lists may still be written until then.
bool DeviceDiscoveryRunning();
// Waits for the last discovery thread started by StartDeviceDiscovery.
void WaitForDeviceDiscovery();
// A wait after each disk that opened (none unless set): tests set one to see the discovery's
// progress while it runs.
void SetDiscoveryDiskDelay(uint32_t ms);
// True when a disk came, went or changed size, or a volume was mounted or unmounted, since the
// last discovery began: the device lists no longer describe the machine. False before any
// discovery (the page reads the machine on its first visit anyway).
bool DevicesChangedSinceDiscovery();
// Whether the disk or volume a tile showed is still there as it showed it: for a disk or a
// volume on one, the disk of its number opens with the same size; for a lettered drive, the
// letter names a volume at the same place of the same disk with the same size. A target on no
// disk (an image file, a folder) is always still there.
bool TargetStillAsShown(const VolumeContext& shown);

bool EnumPhysicalDisks(std::vector<VolumeContext>& disks);
// How many disks the last EnumPhysicalDisks found but was refused the right to read.
uint32_t RefusedDiskCount();
void EnumLogicalDrives(const std::vector<VolumeContext>& disks, std::vector<VolumeContext>& drives,
                       std::atomic<uint32_t>* status);
// The file system and label of a drive, from its own boot sector (or, for a Linux ext volume,
// its superblock: named, not read).
void FillDriveFromBootSector(DiskReader& reader, VolumeContext& entry);
// The volumes no drive letter names: every partition of a disk (or the whole disk, when it is
// one volume) that holds an NTFS, FAT or exFAT volume no lettered drive covers, appended as
// drives without a letter. A volume need not be mounted to be read: a stick left unmounted, an
// image attached to a loop device. Each is read on its disk (device path the disk's, first LBA
// its start there), named by its label and file system, and removable when its disk is or
// reports removable media. A stop request (status 2) leaves the disks not yet read.
void AddVolumesWithoutLetters(const std::vector<VolumeContext>& disks, std::vector<VolumeContext>& drives,
                              std::atomic<uint32_t>* status = nullptr);
// The volume path that names a drive without a letter: the disk and the volume's start on it.
CString VolumePathWithoutLetter(uint32_t diskNumber, uint64_t firstLba);
void AddHiddenPartitions(const std::vector<VolumeContext>& disks, std::vector<VolumeContext>& drives);
void FindUnassignedDiskAreas(const VolumeContext& disk, const std::vector<VolumeContext>& drives,
                             std::vector<VolumeContext>& areas);
void AddDisksWithoutDrives(const std::vector<VolumeContext>& disks, std::vector<VolumeContext>& drives);
// "Label (X: FS)": the label only when it has 1 to 31 characters; "Label (FS)" for a drive
// without a letter.
CString FormatVolumeTitle(const VolumeContext& entry);

// Marks entries of the global lists by the filter and copies every DriveList entry, then every
// DiskList entry, into out.
void CollectScanTargets(std::vector<VolumeContext>& out, int filter);
// The logical drives on [start, start + count) of the disk; for a drive target the drive of the
// same letter (or, for one without a letter, of the same volume path).
bool FindDriveVolumesInRange(uint32_t diskNumber, uint64_t start, uint64_t count, std::vector<VolumeContext>& out);
// Installs FindDriveVolumesInRange as the VolumeList's drive-volumes hook.
void InstallDriveVolumesHook();
