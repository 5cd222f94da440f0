/*
 * Turns short lists of name-to-text maps into complete tables for tests, and reads text columns
 * back out for comparison. The two column lists fix the names and order, and make_table builds one
 * column per name by looking that name up in each row, so a test states just the cells it cares
 * about. The wrappers bind a list to make_table, and texts goes the other way, from a finished
 * table to plain strings.
 */
#pragma once
// Small corporate tables with the columns of the real ones, built in code.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/table/table.h"

namespace hojinavi::test {

// The 18 columns of the by-business-items table, in order.
inline const std::vector<std::string>& business_columns() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const std::vector<std::string> names = {
      "CorporateNumber",     "CorporateName",       "Furigana",     "Address",           "Status",
      "RepresentativeName",  "RepresentativeTitle", "CapitalStock", "EmployeeCount",     "MaleEmployeeCount",
      "FemaleEmployeeCount", "BusinessItemList",    "WebSite",      "IncorporationDate", "YearFounded",
      "LastUpdated",         "CertificationGrade",  "PrefCode"};
  return names;
}

// The 27 columns of the by-patent-information table, in order.
inline const std::vector<std::string>& patent_columns() {
  // The names ending in _right are separate keys: a row that sets PrefCode alone still gets 0 in
  // PrefCode_right.
  static const std::vector<std::string> names = {"CorporateNumber",
                                                 "CorporateName",
                                                 "PrefCode",
                                                 "Address",
                                                 "PatentMainCategory",
                                                 "PatentClassificationCodeJP",
                                                 "DesignMainCategory",
                                                 "DesignClassificationCodeJP",
                                                 "TrademarkClassificationCode",
                                                 "TrademarkClassificationCodeJP",
                                                 "CorporateName_right",
                                                 "Furigana",
                                                 "Address_right",
                                                 "Status",
                                                 "RepresentativeName",
                                                 "RepresentativeTitle",
                                                 "CapitalStock",
                                                 "EmployeeCount",
                                                 "MaleEmployeeCount",
                                                 "FemaleEmployeeCount",
                                                 "BusinessItemList",
                                                 "WebSite",
                                                 "IncorporationDate",
                                                 "YearFounded",
                                                 "LastUpdated",
                                                 "CertificationGrade",
                                                 "PrefCode_right"};
  return names;
}

// One row: column name -> value; PrefCode (and PrefCode_right) as decimal text.
using Row = std::map<std::string, std::string>;

// A table with the given columns; text columns hold the row's value or "",
// the PrefCode columns the row's number or 0.
inline Table make_table(const std::vector<std::string>& names, const std::vector<Row>& rows) {
  // Filled in the order of names, so columns[i] belongs to names[i]. Each row adds one value to
  // each column, which keeps the lengths equal. A row key that is not in names is never looked up,
  // so a misspelt key leaves the default in place.
  std::vector<Column> columns;
  for (const auto& name : names) {
    // Just these two names become UInt8 columns; number-like ones such as EmployeeCount stay text.
    if (name == "PrefCode" || name == "PrefCode_right") {
      std::vector<std::uint8_t> values;
      for (const auto& row : rows) {
        auto it = row.find(name);
        // A present value must be a number from 0 to 255: "13" is stored as 13, but empty text
        // makes std::stoi throw, unlike a missing key.
        values.push_back(it == row.end() ? 0 : static_cast<std::uint8_t>(std::stoi(it->second)));
      }
      columns.emplace_back(UInt8Column::from(values));
    } else {
      std::vector<std::string> values;
      for (const auto& row : rows) {
        auto it = row.find(name);
        values.push_back(it == row.end() ? "" : it->second);
      }
      columns.emplace_back(TextColumn::from(values));
    }
  }
  return *Table::make(names, columns);
}

// A single row {CorporateName: "A", PrefCode: "13"} gives 18 columns of length one, 16 of them
// holding "".
inline Table business_table(const std::vector<Row>& rows) { return make_table(business_columns(), rows); }
inline Table patent_table(const std::vector<Row>& rows) { return make_table(patent_columns(), rows); }

// The values of a text column, in row order.
inline std::vector<std::string> texts(const Table& table, const std::string& name) {
  std::vector<std::string> out;
  const TextColumn* column = table.text(name);
  // An unavailable column gives the same empty vector as a table without rows.
  if (column == nullptr) return out;
  // Each view is copied into its own string, so the result can outlive the table.
  for (std::size_t i = 0; i < column->size(); ++i) out.emplace_back(column->view(i));
  return out;
}

}  // namespace hojinavi::test
