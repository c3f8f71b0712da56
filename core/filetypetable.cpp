/*
 * Builds process-wide tables of file categories and file types from a compiled list of settings,
 * plus an index from extension to type id and a table of sector kind names. BuildFileTypeTable
 * resets both tables to placeholder rows and names the categories. It then fills one type row per
 * setting through SetFileTypeRow, which also appends the id to its category's list and to the
 * photo or video list. The extension index is rebuilt last, so it sees the final rows.
 * InitFileTypeTables runs the build and fills the sector kind names once per process; the lookup
 * and copy functions below then read the shared tables in place.
 */
#include "core/filetypetable.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/settings.h"

namespace {

// One type setting of the build. A null list means the main extension alone; a language key
// replaces the main extension by the text of that key (the office group rows, and the camera
// photo row whose literal is a word, not an extension). The description shown in the settings
// tree is the text of its language key; the literal stands when the table has no such key.
struct TypeSetting {
  // Category id the row joins; SetFileCategoryName must already have run for it, since that call
  // clears the category's id list.
  int32_t category;
  // Also the row's index in the type table: SetFileTypeRow writes the row at types[id].
  int32_t id;
  // Null only for the group rows, whose main extension comes from extLangKey alone.
  const char16_t* mainExt;
  // Semicolon-separated extensions; null makes SetFileTypeRow copy the main extension instead.
  const char16_t* extList;
  const char16_t* description;
  const char16_t* extLangKey;
  const char16_t* descLangKey;
};

// Shared literals: several rows carry the same description text, so it is kept once here.
constexpr const char16_t* kDescWordWps = u"MS Office Word 或 WPS Office WPS 文档";
constexpr const char16_t* kDescCppSource = u"C源代码(.cpp)";
constexpr const char16_t* kDescMidas = u"midas文件";
constexpr const char16_t* kDescVsProject = u"Visual Studio 工程文件";

// The settings in build order; the order fixes each category's id list and the photo and
// video lists. Id 79 is set twice: it ends in category 12 but stays in category 6's list.
const TypeSetting kTypeSettings[] = {
    // Documents
    {6, 37, u"docx", nullptr, u"MS Office 2007 WORD 文档", nullptr, u"TypeDocx"},
    {6, 38, u"xlsx", nullptr, u"MS Office 2007 EXCEL 文档", nullptr, u"TypeXlsx"},
    {6, 36, u"doc", u"doc;wps", kDescWordWps, nullptr, u"TypeDoc"},
    {6, 42, u"pub", nullptr, u"Microsoft Office Publisher 文档", nullptr, u"TypePub"},
    {6, 40, u"pdf", u"pdf;ai", u"Adobe Acrobat PDF 或 Adobe Illustrator 文档", nullptr, u"TypePdf"},
    {6, 87, u"xls", u"xls;et", u"MS Office EXCEL 或 WPS Office ET 文档", nullptr, u"TypeXls"},
    {6, 164, u"rtf", nullptr, u"RTF 文档", nullptr, u"TypeRtf"},
    {6, 39, u"chm", nullptr, u"已编译的HTML文件", nullptr, u"TypeChm"},
    {6, 43, u"mht", nullptr, u"聚合网页文件", nullptr, u"TypeMht"},
    {6, 41, u"hlp", nullptr, u"Windows Help 文件", nullptr, u"TypeHlp"},
    {6, 161, u"txt", nullptr, u"文本文件", nullptr, u"TypeTxt"},
    {6, 165, u"h", nullptr, u"C源代码(.h)", nullptr, u"TypeH"},
    {6, 166, u"c", nullptr, u"C源代码(.c)", nullptr, u"TypeC"},
    {6, 167, u"cpp", nullptr, kDescCppSource, nullptr, u"TypeCpp"},
    {6, 172, nullptr, u"doc;wps", kDescWordWps, u"WordDoc", u"TypeWordGroup"},
    {6, 173, nullptr, u"doc;wps", kDescWordWps, u"ExcelDoc", u"TypeExcelGroup"},
    {6, 174, nullptr, u"doc;wps", kDescWordWps, u"PptDoc", u"TypePptGroup"},
    {6, 168, u"java", nullptr, kDescCppSource, nullptr, u"TypeJava"},
    {6, 169, u"php", nullptr, kDescCppSource, nullptr, u"TypePhp"},
    {6, 79, u"html", nullptr, kDescCppSource, nullptr, u"TypeHtml"},
    // Photos
    {7, 46, u"jpg", nullptr, u"Jpeg图像", nullptr, u"TypeJpg"},
    {7, 51, u"tif", nullptr, u"TIFF图片", nullptr, u"TypeTif"},
    {7, 49, u"cr2", nullptr, u"bmp图", nullptr, u"TypeCr2"},
    {7, 52, u"dng", nullptr, u"DNG RAW 照片", nullptr, u"TypeDng"},
    {7, 50, u"raw", nullptr, u"Panasonic RAW 照片", nullptr, u"TypeRaw"},
    {7, 144, u"raf", nullptr, u"富士数码照片", nullptr, u"TypeRaf"},
    {7, 103, u"arw", nullptr, u"SONY RAW 照片", nullptr, u"TypeArw"},
    {7, 104, u"orf", nullptr, u"OLYMPUS RAW 照片", nullptr, u"TypeOrf"},
    {7, 101, u"sr2", nullptr, u"SONY SR2 RAW 照片", nullptr, u"TypeSr2"},
    {7, 92, u"nef", nullptr, u"NIKON RAW 照片", nullptr, u"TypeNef"},
    {7, 98, u"pef", nullptr, u"PENTAX RAW 照片", nullptr, u"TypePef"},
    {7, 102, u"mef", nullptr, u"Mamiya MEF RAW 照片", nullptr, u"TypeMef"},
    {7, 99, u"crw", nullptr, u"Canon CRW RAW 照片", nullptr, u"TypeCrw"},
    {7, 100, u"x3f", nullptr, u"X3F RAW 照片", nullptr, u"TypeX3f"},
    {7, 175, u"相机照片", nullptr, u"照片", u"CameraPhotoExt", u"TypeCameraPhoto"},
    // Audio
    {9, 54, u"mp3", nullptr, u"MP3 声音文件", nullptr, u"TypeMp3"},
    {9, 53, u"wav", nullptr, u"波形声音文件", nullptr, u"TypeWav"},
    {9, 56, u"ape", nullptr, u"APE 无损压缩音频文件", nullptr, u"TypeApe"},
    {9, 59, u"wma", nullptr, u"WMA 音频文件", nullptr, u"TypeWma"},
    {9, 57, u"mid", nullptr, u"MIDI 音频文件", nullptr, u"TypeMid"},
    {9, 55, u"ogg", nullptr, u"OGG 音频文件", nullptr, u"TypeOgg"},
    {9, 58, u"ra", nullptr, u"Real Media 音频文件", nullptr, u"TypeRa"},
    {9, 69, u"m4a", u"m4a;m4r", u"Apple 音频文件", nullptr, u"TypeM4a"},
    {9, 65, u"ram", nullptr, u"ram", nullptr, u"TypeRam"},
    {9, 70, u"amr", nullptr, u"Adaptive Multi-Rate 文件", nullptr, u"TypeAmr"},
    // Video
    {10, 73, u"avi", nullptr, u"AVI 视频", nullptr, u"TypeAvi"},
    {10, 82, u"mpg", u"mpg;mpeg;vob;m2v;h264", u"MPG 视频", nullptr, u"TypeMpg"},
    {10, 72, u"mp4", nullptr, u"MP4 视频", nullptr, u"TypeMp4"},
    {10, 71, u"m4v", nullptr, u"M4V 视频", nullptr, u"TypeM4v"},
    {10, 67, u"mov", nullptr, u"QuickTime MOV 视频", nullptr, u"TypeMov"},
    {10, 66, u"rmvb", u"rmvb;rm", u"Real Media 视频", nullptr, u"TypeRmvb"},
    {10, 68, u"3gp", nullptr, u"QuickTime 3GP", nullptr, u"Type3gp"},
    {10, 86, u"mkv", u"mkv;webm;mka", u"MKV 视频", nullptr, u"TypeMkv"},
    {10, 64, u"flv", u"flv;f4v", u"FLV 视频", nullptr, u"TypeFlv"},
    {10, 88, u"mts", u"mts;m2ts;m2t;ts;tp;mt2s", u"MTS 视频", nullptr, u"TypeMts"},
    {10, 143, u"m2t", u"m2t;m2ts;m2t;ts;tp;mt2s", u"M2T 视频", nullptr, u"TypeM2t"},
    {10, 109, u"3g2", nullptr, u"3G2 视频", nullptr, u"Type3g2"},
    {10, 108, u"wmv", u"wmv;asf", u"WMV 或 ASF 视频", nullptr, u"TypeWmv"},
    {10, 114, u"mxf", nullptr, u"Material Exchange Format 视频", nullptr, u"TypeMxf"},
    {10, 113, u"wtv", nullptr, u"Windows Media Center TV 视频", nullptr, u"TypeWtv"},
    {10, 112, u"fla", nullptr, u"Flash 文件", nullptr, u"TypeFla"},
    {10, 111, u"swi", nullptr, u"SWiSH Max 文件", nullptr, u"TypeSwi"},
    {10, 110, u"wrf", nullptr, u"WebEx 屏幕录像", nullptr, u"TypeWrf"},
    // Images
    {8, 48, u"bmp", nullptr, u"Bitmap位图图像", nullptr, u"TypeBmp"},
    {8, 45, u"gif", nullptr, u"GIF图片", nullptr, u"TypeGif"},
    {8, 44, u"png", nullptr, u"PNG图片", nullptr, u"TypePng"},
    {8, 162, u"ico", nullptr, u"Icon图片", nullptr, u"TypeIco"},
    {8, 47, u"psd", nullptr, u"Photoshop PSD 文件", nullptr, u"TypePsd"},
    {8, 75, u"dwg", nullptr, u"AutoCAD图像文件", nullptr, u"TypeDwg"},
    {8, 85, u"ani", nullptr, u"动态光标文件", nullptr, u"TypeAni"},
    {8, 76, u"wmf", nullptr, u"Windows Metafile", nullptr, u"TypeWmf"},
    {8, 83, u"ai", nullptr, u"Adobe Illustrator 文件", nullptr, u"TypeAi"},
    // Archives
    {11, 61, u"zip", nullptr, u"ZIP 压缩文档", nullptr, u"TypeZip"},
    {11, 62, u"rar", nullptr, u"RAR 压缩文档", nullptr, u"TypeRar"},
    {11, 60, u"7z", nullptr, u"7zip 压缩文档", nullptr, u"Type7z"},
    {11, 84, u"cab", nullptr, u"Microsoft cab包", nullptr, u"TypeCab"},
    // Other
    {12, 77, u"mdb", nullptr, u"Micorsoft Access 数据库", nullptr, u"TypeMdb"},
    {12, 63, u"jar", nullptr, u"Java 文件", nullptr, u"TypeJar"},
    {12, 148, u"class", nullptr, u"Java编译文件", nullptr, u"TypeClass"},
    {12, 78, u"accdb", nullptr, u"Microsoft Access 数据库", nullptr, u"TypeAccdb"},
    {12, 74, u"exe", nullptr, u"Windows应用程序", nullptr, u"TypeExe"},
    {12, 79, u"html", nullptr, u"超文本标记语言文件", nullptr, u"TypeHtml"},
    {12, 163, u"xml", nullptr, u"xml文件", nullptr, u"TypeXml"},
    {12, 80, u"dsw", nullptr, kDescVsProject, nullptr, u"TypeDsw"},
    {12, 81, u"sln", nullptr, kDescVsProject, nullptr, u"TypeSln"},
    {12, 145, u"mcb", nullptr, kDescMidas, nullptr, u"TypeMcb"},
    {12, 170, u"js", nullptr, kDescMidas, nullptr, u"TypeJs"},
    {12, 171, u"css", nullptr, kDescMidas, nullptr, u"TypeCss"},
    // Archives and disk images
    {11, 140, u"tar", nullptr, u"Tar 文档", nullptr, u"TypeTar"},
    {11, 141, u"iso", nullptr, u"ISO 镜像文件", nullptr, u"TypeIso"},
    {11, 142, u"gho", nullptr, u"Ghost 镜像文件", nullptr, u"TypeGho"},
    // Images and drawings
    {8, 116, u"abr", nullptr, u"Photoshop Brushes 文件", nullptr, u"TypeAbr"},
    {8, 117, u"max", nullptr, u"PaperPort 文件", nullptr, u"TypeMax"},
    {8, 118, u"cdr", nullptr, u"CorelDraw 图片", nullptr, u"TypeCdr"},
    {8, 146, u"eps", nullptr, u"EPS 图片", nullptr, u"TypeEps"},
    {8, 119, u"dxf", nullptr, u"CAD图像交换文件", nullptr, u"TypeDxf"},
    {8, 120, u"mb", nullptr, u"Maya 3D", nullptr, u"TypeMb"},
    {8, 121, u"psp", nullptr, u"PaintShop 图形文件", nullptr, u"TypePsp"},
    {8, 122, u"dgn", nullptr, u"MicroStation PowerDraft 文件", nullptr, u"TypeDgn"},
    {8, 123, u"exb", nullptr, u"CAXA 电子图板文件", nullptr, u"TypeExb"},
    {8, 124, u"jnb", nullptr, u"SigmaPlot 文件", nullptr, u"TypeJnb"},
    {8, 125, u"dcd", nullptr, u"DesignCAD 图形文件", nullptr, u"TypeDcd"},
    {8, 126, u"qcd", nullptr, u"QuickCAD 图形文件", nullptr, u"TypeQcd"},
    {8, 127, u"tcw", nullptr, u"TurboCAD 图形文件", nullptr, u"TypeTcw"},
    {8, 128, u"qxp", nullptr, u"QuarkXPress Project 文件", nullptr, u"TypeQxp"},
    {8, 129, u"qpt", nullptr, u"QuarkXPress Template 文件", nullptr, u"TypeQpt"},
    {8, 130, u"sdr", u"sdr;sdt", u"SmartDraw 图形文件", nullptr, u"TypeSdr"},
    {8, 131, u"pzf", nullptr, u"GraphPad Prism 文件", nullptr, u"TypePzf"},
    {8, 132, u"emf", nullptr, u"Windows增强型图元文件", nullptr, u"TypeEmf"},
    {8, 133, u"oci", nullptr, u"OpenCanvas 图形文件", nullptr, u"TypeOci"},
    {8, 134, u"icc", nullptr, u"Color profiles 文件", nullptr, u"TypeIcc"},
    {8, 135, u"pcb", nullptr, u"PROTEL PCB 文件", nullptr, u"TypePcb"},
    {8, 136, u"tpf", nullptr, u"蒙泰排版文件", nullptr, u"TypeTpf"},
    {8, 137, u"gjd", nullptr, u"GJD 文件", nullptr, u"TypeGjd"},
    {8, 138, u"vfb", nullptr, u"FontLab", nullptr, u"TypeVfb"},
    {8, 139, u"sldprt", nullptr, u"SolibWorks 图形文件", nullptr, u"TypeSldprt"},
    // Audio
    {9, 105, u"au", nullptr, u"Sun/NeXT 音频文件", nullptr, u"TypeAu"},
    {9, 106, u"aif", u"aif;afc;aiff", u"AIF 音频文件", nullptr, u"TypeAif"},
    {9, 107, u"mmf", nullptr, u"MMF 音频文件", nullptr, u"TypeMmf"},
    // Documents
    {6, 89, u"pptx", nullptr, u"MS Office 2007 PowerPoint 文档", nullptr, u"TypePptx"},
    {6, 90, u"ppt", u"ppt;pps;dps", u"MS Office PowerPoint 或 WPS Office DPS 文档", nullptr, u"TypePpt"},
    {6, 97, u"one", nullptr, u"MS OneNote 文档", nullptr, u"TypeOne"},
    {6, 96, u"vsd", nullptr, u"Microsoft Office Visio 文档", nullptr, u"TypeVsd"},
    {6, 91, u"mpp", nullptr, u"Microsoft Office Project 文档", nullptr, u"TypeMpp"},
    {6, 93, u"p65", nullptr, u"Page Maker 文档", nullptr, u"TypeP65"},
    {6, 94, u"xps", nullptr, u"XML 电子文件", nullptr, u"TypeXps"},
    {6, 95, u"rpt", nullptr, u"Crystal Reports 文件", nullptr, u"TypeRpt"},
};
// The row count is fixed here, so adding or removing a setting means changing this number too.
static_assert(sizeof(kTypeSettings) / sizeof(kTypeSettings[0]) == 127);

struct CategoryName {
  int32_t id;
  const char16_t* langKey;
};
// Category ids 6 … 12 with the language keys whose text becomes each category's name at build
// time.
const CategoryName kCategoryNames[] = {
    {6, u"Document"}, {7, u"Photo"}, {8, u"Image"}, {9, u"Audio"},
    {10, u"Video"},   {11, u"ZipFile"}, {12, u"Other"},
};

struct KindName {
  int code;
  const char16_t* name;
};
// Codes index into SectorKindNames; InitFileTypeTables writes these last, so they replace any type
// extension stored at the same index.
const KindName kKindNames[] = {
    {kKindMbr, u"MBR"},
    {kKindEbr, u"EBR"},
    {kKindNtfsBoot, u"NTFS DBR"},
    {kKindMftRecord, u"FILE RECORD"},
    {kKindIndexRecord, u"DIR ENTRY"},
    {kKindFat16Boot, u"FAT16 DBR"},
    {kKindFat32Boot, u"FAT32 DBR"},
    {kKindFat32Table, u"FAT32 FAT Table"},
    {kKindExfatBoot, u"EXFAT DBR"},
    {kKindExfatDirEntries, u"Exfat dir entry"},
};

// Type ids whose minimum size GetTypeMinimumSize reports as 4096; uint8_t suffices because every
// id here is below 256.
const uint8_t kMinSize4K[] = {37, 38, 39, 41, 46, 48, 49, 50, 52, 61, 62, 64,
                              66, 86, 89, 92, 98, 101, 102, 104, 108, 118, 146};

// Only A–Z are shifted by 32 (for example 'J' becomes 'j'); every other code unit, including
// non-ASCII letters, is left as is.
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

std::u16string AsciiLowerText(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = AsciiLower(c);
  return out;
}

// Extension (ASCII-lowered) → the first row 36 … 176 that carries it. Rebuilt with the table;
// a lookup in it gives the same answer as trying the rows in order.
std::unordered_map<std::u16string, uint8_t>& ExtensionIndex() {
  // Allocated and never freed, so the map is never destroyed and stays usable while other statics
  // are torn down at exit.
  static auto& index = *new std::unordered_map<std::u16string, uint8_t>();
  return index;
}

// Must run after the type rows are final: it reads mainExt and id straight from the table.
void RebuildExtensionIndex() {
  auto& index = ExtensionIndex();
  index.clear();
  const auto& types = FileTypeTable().types;
  for (size_t i = kFirstFileType; i < types.size(); ++i) {
    // A group row whose language text is missing has no extension; it must not claim the
    // names that end in a bare '.'.
    if (types[i].mainExt.IsEmpty()) continue;
    // emplace keeps an existing key, so with rows walked in index order a repeated extension stays
    // with the lowest index. Only main extensions are keys; entries that appear only in an extList
    // are not looked up here.
    index.emplace(AsciiLowerText(types[i].mainExt.View()), uint8_t(types[i].id));
  }
}

// Linear scan; the photo and video lists hold one entry per row of that category.
bool InList(const std::vector<int32_t>& list, int32_t id) {
  for (int32_t v : list)
    if (v == id) return true;
  return false;
}

}  // namespace

FileTypeTableData& FileTypeTable() {
  // Same never-destroyed pattern as ExtensionIndex; every reader and the build share this one
  // object.
  static auto& table = *new FileTypeTableData();
  return table;
}

std::array<CString, kSectorKindNameCount>& SectorKindNames() {
  static auto& names = *new std::array<CString, kSectorKindNameCount>();
  return names;
}

// Codes past the table give "***", the same text InitFileTypeTables stores for codes nothing
// names. The name is returned by value.
CString GetSectorKindName(unsigned code) {
  if (code >= unsigned(kSectorKindNameCount)) return CString(u"***");
  return SectorKindNames()[code];
}

void SetFileCategoryName(int32_t categoryId, const CString& name) {
  auto& cats = FileTypeTable().categories;
  // Negative or out-of-range ids are ignored without a change.
  if (categoryId < 0 || size_t(categoryId) >= cats.size()) return;
  FileCategoryRow& row = cats[size_t(categoryId)];
  row.id = categoryId;
  row.name = name;
  row.checkState = 1;
  // Clearing the list means a category must be named before its types are set, or their ids would
  // be lost.
  row.typeIds.clear();
}

void SetFileTypeRow(int32_t categoryId, int32_t typeId, const CString& mainExt, const char16_t* extList,
                    const CString& description) {
  FileTypeTableData& t = FileTypeTable();
  // Out-of-range ids are ignored, and then no list gets the id either.
  if (typeId < 0 || size_t(typeId) >= t.types.size()) return;
  FileTypeRow& row = t.types[size_t(typeId)];
  row.category = categoryId;
  row.id = typeId;
  row.description = description;
  row.mainExt = mainExt;
  // An empty extList counts as missing: for example {"jpg", null} stores "jpg" as the list, while
  // {"mpg", "mpg;mpeg;…"} keeps the given list.
  row.extList = (extList && *extList) ? CString(extList) : mainExt;
  row.reserved = 0;
  row.enabled = 1;
  // Appended on every call, so an id set twice (79) is listed under both categories while the row
  // keeps the second category.
  if (categoryId >= 0 && size_t(categoryId) < t.categories.size())
    t.categories[size_t(categoryId)].typeIds.push_back(typeId);
  // Categories 7 and 10 also feed the flat lists IsPhotoType and IsVideoType search.
  if (categoryId == 7) t.photoTypeList.push_back(typeId);
  if (categoryId == 10) t.videoTypeList.push_back(typeId);
}

void BuildFileTypeTable() {
  FileTypeTableData& t = FileTypeTable();
  t.categories.clear();
  t.types.clear();
  t.photoTypeList.clear();
  t.videoTypeList.clear();
  // Placeholders: category 0 keeps them out of the settings tree's branches 6 … 12, and an
  // enabled flag of 1 keeps the end-of-scan filter from counting them as switched off.
  FileCategoryRow placeholderCategory;
  placeholderCategory.name = u"XXX";
  // The table holds kFileCategoryCount rows indexed by id, so id 6 is at index 6 and the rows
  // below the first real category stay placeholders.
  t.categories.assign(kFileCategoryCount, placeholderCategory);
  for (const CategoryName& c : kCategoryNames) SetFileCategoryName(c.id, GetLangStr(c.langKey));
  FileTypeRow placeholderType;
  placeholderType.mainExt = u"XXX";
  t.types.assign(kFileTypeCount, placeholderType);
  for (const TypeSetting& s : kTypeSettings) {
    // Language text first: for a group row with null mainExt and no text for its key, ext stays
    // empty and the extension index skips that row.
    CString ext = s.extLangKey ? GetLangStr(s.extLangKey) : CString();
    if (ext.IsEmpty() && s.mainExt) ext = s.mainExt;
    // The description uses the language text when present; the literal stands only when that text
    // is empty.
    CString description = GetLangStr(s.descLangKey);
    if (description.IsEmpty()) description = s.description;
    SetFileTypeRow(s.category, s.id, ext, s.extList, description);
  }
  // Rebuilt after every row is set, so a rebuild after a language change also refreshes extension
  // lookups.
  RebuildExtensionIndex();
}

bool InitFileTypeTables() {
  // call_once makes later calls return at once, so the sector names are filled only on the first
  // call; a later direct BuildFileTypeTable call does not refresh them.
  static std::once_flag once;
  std::call_once(once, [] {
    BuildFileTypeTable();
    auto& names = SectorKindNames();
    // Default for every code that neither a type row nor a kind name covers.
    names.fill(CString(u"***"));
    const auto& types = FileTypeTable().types;
    for (size_t i = kFirstFileType; i < types.size(); ++i) {
      const int32_t id = types[i].id;
      // A type's main extension becomes the name of the code equal to its id, when that id fits
      // the name table.
      if (id >= 0 && id < kSectorKindNameCount) names[size_t(id)] = types[i].mainExt;
    }
    for (const KindName& k : kKindNames) names[size_t(k.code)] = k.name;
  });
  // Always true; the result carries no failure.
  return true;
}

void CopyFileCategories(std::vector<FileCategoryRow>& out, int all) {
  out.clear();
  const auto& cats = FileTypeTable().categories;
  // With all set, the copy includes the placeholder rows below the first real category; otherwise
  // it runs from kFirstFileCategory through kLastFileCategory, clipped to the table size.
  const size_t first = all ? 0 : kFirstFileCategory;
  const size_t end = all ? cats.size() : std::min(cats.size(), size_t(kLastFileCategory + 1));
  for (size_t i = first; i < end; ++i) out.push_back(cats[i]);
}

void CopyFileTypes(std::vector<FileTypeRow>& out, int all) {
  out.clear();
  const auto& types = FileTypeTable().types;
  // With all set, the copy starts at row 0 and so includes placeholder rows; otherwise it starts
  // at kFirstFileType.
  for (size_t i = all ? 0 : kFirstFileType; i < types.size(); ++i) out.push_back(types[i]);
}

// Swapping with an empty temporary releases the storage itself, which clear would keep.
void FreeFileCategoryRows(std::vector<FileCategoryRow>& rows) { std::vector<FileCategoryRow>().swap(rows); }

void FreeFileTypeRows(std::vector<FileTypeRow>& rows) { std::vector<FileTypeRow>().swap(rows); }

uint8_t GetTypeIdByExtension(const char16_t* name) {
  // A null or empty name has no type.
  if (!name || !*name) return kTypeNone;
  const std::u16string_view text(name);
  const size_t dot = text.rfind(u'.');
  // The last dot decides, so "a.tar.gz" looks up "gz". A leading dot alone, as in ".txt", gives no
  // type.
  if (dot == std::u16string_view::npos || dot == 0) return kTypeNone;
  const auto& index = ExtensionIndex();
  // Case is folded before the lookup: "IMG.JPG" looks up "jpg" and finds 46. A name ending in '.'
  // looks up an empty key, which the index never holds.
  const auto it = index.find(AsciiLowerText(text.substr(dot + 1)));
  return it == index.end() ? kTypeNone : it->second;
}

bool IsPhotoType(int32_t typeId) { return InList(FileTypeTable().photoTypeList, typeId); }

bool IsVideoType(int32_t typeId) { return InList(FileTypeTable().videoTypeList, typeId); }

bool IsPhotoOrVideoType(int32_t typeId) {
  const uint32_t edition = uint32_t(GetSoftCfgKey()) % 100;
  // Unless one of the two fragment modes is set or the config key ends in 05 or 06 (for example
  // 1205 gives 5), every type counts and the lists are not consulted.
  if (!MovFragmentMode && !MtsFragmentMode && edition != 5 && edition != 6) return true;
  return IsPhotoType(typeId) || IsVideoType(typeId);
}

bool GetTypeMinimumSize(int32_t typeId, uint32_t& minSize) {
  minSize = 0;
  // Ids 36, 87 and 90 need 0x80000 bytes, that is 524288 (512 KiB).
  if (typeId == 36 || typeId == 87 || typeId == 90) {
    minSize = 0x80000;
    return true;
  }
  for (uint8_t id : kMinSize4K) {
    if (typeId == id) {
      minSize = 4096;
      return true;
    }
  }
  // No minimum for other ids: minSize stays 0 and the result is false, for example for type 54.
  return false;
}
