/*
 * Lets a read take its line from a stored site and puts the finished readout back into the same
 * records. The options are registered first; PrepareSiteRead then fills the line or returns the
 * status to end with, and StoreSiteReadout follows a successful read. Each of the two opens the
 * records for itself, so the store is not held open in between.
 */
#include "app/messages.h"
#include "read_site.h"

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <vector>

#include "app/readout_history.h"
#include "commands.h"
#include "records_common.h"

namespace kvarol::cli {

void AddSiteReadOptions(CLI::App* cmd, SiteReadOptions& o) {
  cmd->add_option("--site", o.site, "объект записей: вид прибора, порт и линия берутся из него, архив сохраняется в записях");
  AddRecordsOption(cmd, o.records);
  // get_option throws when the name is unknown, so the command must already have these three
  // options. PrepareSiteRead takes over the check that they were given.
  for (const char* name : {"--kind", "--port", "-o"}) cmd->get_option(name)->required(false);
}

int PrepareSiteRead(CLI::App* cmd, const SiteReadOptions& o, lines::SiteLine& line, const std::string& output,
                    bool history) {
  if (o.site.empty()) {
    for (const char* name : {"--kind", "--port", "-o"})
      if (cmd->count(name) == 0) {
        std::cerr << "Ошибка в командной строке: нужна опция " << name << " (или --site)\n";
        return kExitUsage;
      }
    return kExitOk;
  }
  if (output.empty() && !history) {
    std::cerr << "Ошибка в командной строке: без истории приема (--no-history) нужна опция -o\n";
    return kExitUsage;
  }
  return WithRecords(o.records, [&](records::RecordsStore& store) {
    const records::Site s = store.GetSite(o.site);
    // A site an older program stored that the sites' check refuses now (a
    // number no modem dials, a port no line has): not dialled.
    if (const records::SiteProblem p = records::CheckSite(s); !p.empty()) {
      std::cerr << "Ошибка: " << desk_msg::SiteNotReadable(s.name, p) << "\n";
      return kExitBadSite;
    }
    line = lines::SiteLineOf(s);
    if (line.port.empty()) {
      std::cerr << "Ошибка: у объекта «" << s.name << "» не указан порт (sites edit … --port)\n";
      return kExitUsage;
    }
    return kExitOk;
  });
}

namespace {

std::string KeptIn(const SiteReadOptions& o, const std::string& output, bool history) {
  // A scratch file is left out, since it disappears with its object. When both places are named,
  // the inner quotation marks close the first name and open the second.
  std::string where = o.scratchOutput ? std::string() : output;
  if (history) where += (where.empty() ? "" : "» и «") + HistoryFolder();
  return where;
}

}  // namespace

ScratchOutput::~ScratchOutput() {
  if (dir_.empty()) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string ScratchOutput::Make() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kvarol-read-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place. If it fails, dir_ stays empty, the file
  // goes to the current folder and the destructor removes nothing.
  if (::mkdtemp(tmpl.data())) dir_ = tmpl;
  return (dir_.empty() ? std::string(".") : dir_) + "/readout.dat";
}

int StoreSiteReadout(const SiteReadOptions& o, const std::string& data, const std::string& link,
                     const std::string& output, bool history) {
  const int status = WithRecords(o.records, [&](records::RecordsStore& store) {
    const records::Site s = store.GetSite(o.site);
    const std::vector<uint8_t> bytes(data.begin(), data.end());
    const records::Minutes now = LocalNow();
    const records::StoreResult r = store.StoreReadout(s, bytes, link, now, now);
    std::cout << desk_msg::ReadoutStored(s.name, r, s.idCode) << std::endl;
    return kExitOk;
  });
  if (status != kExitOk) std::cerr << records_msg::ReadoutKeptOutsideRecords(KeptIn(o, output, history)) << std::endl;
  return status;
}

}  // namespace kvarol::cli
