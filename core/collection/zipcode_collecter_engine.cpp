// The postal-code engine's searchers behind the collector's interfaces.
#include <utility>

#include "core/collection/zipcode_collecter.h"
#include "core/postara_engine/jigyosyo_searcher.h"
#include "core/postara_engine/lookup_log.h"
#include "core/postara_engine/zipcode_searcher.h"

namespace hojinavi {

namespace {

// The lines a lookup gave its log, after those already there.
void _append(postara_engine::LookupLog& log, LookupLines& lines) {
  // Moves the texts out, so pass a log that is not read again afterwards.
  for (auto& line : log.lines) lines.push_back(std::move(line));
}

// Forwards the collector's address lookups to a ZipcodeSearcher it owns. The path given at
// construction settles for the object's whole life whether download_data reads a local file or
// fetches the data.
class EngineAddressSearcher : public AddressSearcherInterface {
 public:
  EngineAddressSearcher(const TaskContext& context, std::string local_file)
      : _searcher(context), _local_file(std::move(local_file)) {}
  bool download_data(bool get_zipcode, const std::string& dir_path) override {
    // With a local file dir_path goes unused; either way the searcher's own result is passed on
    // unchanged.
    if (!_local_file.empty()) return _searcher.load_data_file(_local_file, get_zipcode);
    return _searcher.download_data(get_zipcode, dir_path);
  }
  std::string data_note() const override { return _searcher.fallback_note(); }
  std::string get_zipcode_from_address(const std::string& address, LookupLines* lines) override {
    // A null lines means that no log is wanted. Otherwise a fresh LookupLog takes this lookup
    // alone and is then appended, so one lines can gather several lookups in call order.
    if (lines == nullptr) return _searcher.get_zipcode_from_address(address);
    postara_engine::LookupLog log;
    std::string code = _searcher.get_zipcode_from_address(address, &log);
    _append(log, *lines);
    return code;
  }

 private:
  postara_engine::ZipcodeSearcher _searcher;
  std::string _local_file;
};

// The office counterpart of EngineAddressSearcher, built the same way around a JigyosyoSearcher.
class EngineOfficeSearcher : public OfficeSearcherInterface {
 public:
  EngineOfficeSearcher(const TaskContext& context, std::string local_file)
      : _searcher(context), _local_file(std::move(local_file)) {}
  bool download_data(bool get_zipcode, const std::string& dir_path) override {
    // load_local_file takes the flag first and the path second, the reverse of load_data_file in
    // the address searcher.
    if (!_local_file.empty()) return _searcher.load_local_file(get_zipcode, _local_file);
    return _searcher.download_data(get_zipcode, dir_path);
  }
  std::string data_note() const override { return _searcher.fallback_note(); }
  std::string get_zipcode_from_office_name(const std::string& address, const std::string& office_name,
                                           LookupLines* lines) override {
    // Both branches pass the same false, so asking for lines does not change the options of the
    // lookup; keep the two calls alike.
    if (lines == nullptr) return _searcher.get_zipcode_from_office_name(address, office_name, false);
    postara_engine::LookupLog log;
    std::string code = _searcher.get_zipcode_from_office_name(address, office_name, false, &log);
    _append(log, *lines);
    return code;
  }

 private:
  postara_engine::JigyosyoSearcher _searcher;
  std::string _local_file;
};

}  // namespace

std::unique_ptr<AddressSearcherInterface> make_address_searcher(const TaskContext& context) {
  return std::make_unique<EngineAddressSearcher>(context, "");
}

std::unique_ptr<OfficeSearcherInterface> make_office_searcher(const TaskContext& context) {
  return std::make_unique<EngineOfficeSearcher>(context, "");
}

std::unique_ptr<AddressSearcherInterface> make_local_address_searcher(const TaskContext& context,
                                                                      std::string ken_all_path) {
  // An empty ken_all_path gives the same searcher as make_address_searcher, since only a non-empty
  // path selects the local file.
  return std::make_unique<EngineAddressSearcher>(context, std::move(ken_all_path));
}

std::unique_ptr<OfficeSearcherInterface> make_local_office_searcher(const TaskContext& context,
                                                                    std::string jigyosyo_path) {
  return std::make_unique<EngineOfficeSearcher>(context, std::move(jigyosyo_path));
}

ZipcodeCollecter::ZipcodeCollecter(const TaskContext& context)
    : ZipcodeCollecter(context, make_address_searcher, make_office_searcher) {}

// The two factories borrow files instead of copying it, so they may run only while the caller's
// PostalDataFiles exists.
ZipcodeCollecter::ZipcodeCollecter(const TaskContext& context, const PostalDataFiles& files)
    : ZipcodeCollecter(
          context,
          [&files](const TaskContext& searcher_context) {
            return make_local_address_searcher(searcher_context, files.ken_all_path);
          },
          [&files](const TaskContext& searcher_context) {
            return make_local_office_searcher(searcher_context, files.jigyosyo_path);
          }) {}

}  // namespace hojinavi
