/*
 * Maps each dataset to its display name, download address and CSV column layout. The fetch logs
 * the name and posts to the address, and the extraction asks here whether a header row is present.
 * The layouts are built once and then only read, while the address is put together anew at each
 * call.
 */
#include "core/acquisition/download_data.h"

#include "core/common/settings.h"

namespace hojinavi {
namespace {

// Gives each name the type TEXT, so digits stay as written, leading zeros included.
std::vector<SchemaField> text_fields(std::initializer_list<const char*> names) {
  std::vector<SchemaField> fields;
  for (const char* n : names) fields.push_back({n, DataType::TEXT});
  return fields;
}

}  // namespace

std::string_view name(DownloadData member) {
  switch (member) {
    case DownloadData::KIHON_JOHO:
      return "法人活動情報の基本情報";
    case DownloadData::TOKKYO_JOHO:
      return "法人活動情報の特許情報";
  }
  // Reached only by a value outside the enum, for which the name is empty.
  return "";
}

std::string url(DownloadData member) {
  const char* query = member == DownloadData::KIHON_JOHO ? "downfile=7&downtype=zip&downenc=UTF-8"
                                                         : "downfile=12&downtype=zip&downenc=UTF-8";
  // The base is joined as it stands: the slash before "hojin" comes from here, so the base needs
  // none at its end.
  return gbizinfo_base_url() + "/hojin/Download?" + query;
}

const std::vector<SchemaField>& schema(DownloadData member) {
  // Order is what counts here, not the digits in a name: Column_04 is the fourth entry but
  // Column_16 the seventeenth. Being static, the list is built at the first call, safely across
  // threads, and the returned reference stays valid.
  static const std::vector<SchemaField> kihon = text_fields({"CorporateNumber",
                                                             "CorporateName",
                                                             "Furigana",
                                                             "Column_04",
                                                             "Column_05",
                                                             "Address",
                                                             "Status",
                                                             "Column_08",
                                                             "Column_09",
                                                             "RepresentativeName",
                                                             "RepresentativeTitle",
                                                             "CapitalStock",
                                                             "EmployeeCount",
                                                             "MaleEmployeeCount",
                                                             "FemaleEmployeeCount",
                                                             "BusinessItemList",
                                                             "Column_16",
                                                             "WebSite",
                                                             "IncorporationDate",
                                                             "YearFounded",
                                                             "LastUpdated",
                                                             "CertificationGrade"});
  // Positions differ between the layouts: Address is third here but sixth above, so an index into
  // one does not fit the other.
  static const std::vector<SchemaField> tokkyo =
      text_fields({"CorporateNumber", "CorporateName", "Address", "NameByTokkyoJoho", "AddressByTokkyoJoho", "Type",
                   "ApplicationNumber", "FilingDate", "PatentClassificationCode", "PatentClassificationCodeJP",
                   "ThemeCode", "DesignClassificationCode", "DesignClassificationCodeJP", "TrademarkClassificationCode",
                   "TrademarkClassificationCodeJP", "Name"});
  return member == DownloadData::KIHON_JOHO ? kihon : tokkyo;
}

// Returns copies, which the caller may change without touching the shared layout.
std::vector<std::string> column_names(DownloadData member) {
  std::vector<std::string> names;
  for (const auto& field : schema(member)) names.push_back(field.name);
  return names;
}

bool has_header(DownloadData) { return true; }

}  // namespace hojinavi
