// TrptCustomers: the printed customer list over the customer table, in the
// index, filter text and filter switch the customer list hands it. Title
// "Customers"; columns "Customer no.", "Name", "Phone" and "Notes", the
// notes stretching over as many lines as they need; page footer with the
// page number and the moment of printing. Letter paper, or A4 when the
// program found A4. A report handed to Preview is freed by the preview.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "engine/components/movari_table.h"
#include "platform/report/report.h"

namespace kt7 {

class TrptCustomers : public TReport {
 public:
  explicit TrptCustomers(TComponent* owner);
  std::string ClassName() const override { return "TrptCustomers"; }

  TMOVARITable* tblCustomer;

  // Takes the list's index name, filter text and filter switch and opens
  // the table.
  void OpenAs(const std::string& index_name, const std::string& filter, bool filtered);
};

}  // namespace kt7
