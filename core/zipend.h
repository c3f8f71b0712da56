// Whether a zip archive (or a package built on one) ends exactly at its size, for the format-end
// check (formatend.h): the end record's comment runs exactly to the size; the Zip64 end record
// and its locator, where the archive has them, stand where they say and agree with the end
// record; the central directory fills exactly the bytes from its stated offset to the (Zip64) end
// record, with as many headers as the records count; and every member it lists starts with a
// local header below the directory.
#pragma once

#include "core/formatbytes.h"

FormatEnd CheckZipEnd(FormatBytes& b);
