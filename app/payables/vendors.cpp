// The vendor list and editor on the set-up list pattern. Numbering comes
// from the vendor counter, not from the largest identifier; the delete runs
// in one transaction with the vendor's balance and contacts.
#include "app/payables/vendors.h"

#include "app/payables/ap_cheques_window.h"
#include "app/payables/ap_invoices_window.h"

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common/vendor_rules.h"
#include "app/common_ui/vendor_search.h"
#include "app/payables/payables_reports.h"
#include "app/payables/vendors_filter.h"
#include "app/shell/contacts_page.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/link_opener.h"
#include "app/shell/lookups.h"
#include "app/shell/salesmen.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_database.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"
#include "platform/ui/ui_text.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace kt7 {
namespace {

// Leaves an open table untouched, so MemberCreate can call this again on tables that dmLookUps
// holds for other windows too.
void OpenLookup(TDataSet* table) {
  if (!table->Active()) table->Open();
}

// The company's default currency; 0 when none is set.
int CompanyDefaultCurrency(TComponent* owner) {
  TMOVARITable* company = NewPayablesTable(owner, "", "Company.DAT");
  int id = 0;
  // The table is deleted on both paths, so it goes as soon as the value is read instead of staying
  // with `owner`, which is the editor form, until that closes.
  try {
    company->Open();
    const TField* field = company->FieldByName("DefaultCurrencyID");
    // An empty company table or a null field leaves `id` at 0, which tblVendorNewRecord takes as
    // "no default".
    if (!company->IsEmpty() && !field->IsNull()) id = field->AsInteger();
  } catch (...) {
    delete company;
    throw;
  }
  delete company;
  return id;
}

// Makes a "..." button 4 pixels to the right of `beside` and level with it: a box at left 122 and
// 200 wide puts the button at 326. The control must have its final bounds by then, because they
// are read once. The form owns the button, and Tab skips it.
TButton* SideButton(TForm* form, TWinControl* parent, const char* name, TControl* beside) {
  auto* button = new TButton(form);
  button->SetName(name);
  button->SetParent(parent);
  button->SetCaption("...");
  button->SetBounds(beside->Left() + beside->Width() + 4, beside->Top(), 22, 22);
  button->SetTabStop(false);
  return button;
}

}  // namespace

std::string VendorWebLink(const std::string& stored) {
  const QString text = ToQString(stored).trimmed();
  if (text.isEmpty()) return {};
  // The characters of a host and path stay; spaces, quotes, "%" and the
  // like are encoded so the address cannot become something else.
  const QByteArray encoded = QUrl::toPercentEncoding(text, "/:?#&=+,;@!$'()*[]");
  return "http://" + encoded.toStdString();
}

TfrmVendors::TfrmVendors(TComponent* owner)
    : TSetupListForm(owner, {kVendorsWindow, "Vendors", 110, "Vendors &Help", "Vendor.DAT",
                             "VendorName1", "VendorID"}) {
  tblVendor = Table();
  tblVendor->SetName("tblVendor");
  dsVendor = Source();
  dsVendor->SetName("dsVendor");
  // The balance table is opened at once because the Balance column looks its values up there. The
  // contact and invoice tables stay closed here; they serve the delete and its check.
  tblVBalance = NewPayablesTable(this, "tblVBalance", "VBalance.DAT");
  tblVBalance->Open();
  tblVContact = NewPayablesTable(this, "tblVContact", "VContact.DAT");
  tblAPInv = NewPayablesTable(this, "tblAPInv", "APInv.DAT");
  AddSchemaFields(tblVendor, "Vendor");
  // The cast reaches DisplayFormat, so the field type given here has to remain one that makes a
  // numeric field. The format shows 1234.5 as 1,234.50 and -1234.5 as (1,234.50); a third decimal
  // appears only when it is not zero.
  static_cast<TNumericField*>(
      AddLookupField(tblVendor, "Balance", ftCurrency, 0, tblVBalance, "VendorID", "Balance"))
      ->DisplayFormat = "#,###,##0.00#;(#,###,##0.00#)";
  AddColumn("VendorNo", "Vendor no.", 70);
  AddColumn("VendorName", "Name", 200);
  AddColumn("Phone", "Phone", 100);
  AddColumn("Contact", "Contact", 120);
  AddColumn("Balance", "Balance", 90, TAlignment::taRightJustify);

  mnuFilter = new TMenuItem(this);
  mnuFilter->SetName("mnuFilter");
  mnuFilter->SetCaption("&Filter...");
  // The six items go in at positions 0 to 5, ahead of what the View menu already holds. Each
  // number counts the items inserted before it, so a new item in between shifts those that follow.
  mnuView->Insert(0, mnuFilter);
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  mnuFind = new TMenuItem(this);
  mnuFind->SetName("mnuFind");
  mnuFind->SetCaption("F&ind...");
  mnuFind->SetShortCut(ShortCut('F', {ssCtrl}));
  mnuView->Insert(1, mnuFind);
  mnuFind->OnClick = [this](TObject* s) { mnuFindClick(s); };
  // The button copies the menu item's handler, so this has to come after `mnuFind->OnClick` is
  // set; earlier it would copy an empty one.
  AddToolButton("btnFind", "Find", 160)->OnClick = mnuFind->OnClick;
  mnuSortVendorNo = new TMenuItem(this);
  mnuSortVendorNo->SetName("mnuSortVendorNo");
  mnuSortVendorNo->SetCaption("Sort by &Vendor no.");
  mnuView->Insert(2, mnuSortVendorNo);
  mnuSortName = new TMenuItem(this);
  mnuSortName->SetName("mnuSortName");
  mnuSortName->SetCaption("Sort by &Name");
  // Name starts out ticked because the list is created on the "VendorName1" index, the same one
  // this item selects.
  mnuSortName->SetChecked(true);
  mnuView->Insert(3, mnuSortName);
  mnuSortVendorNo->OnClick = [this](TObject*) { SortBy(mnuSortVendorNo, "VendorNo"); };
  mnuSortName->OnClick = [this](TObject*) { SortBy(mnuSortName, "VendorName1"); };
  mnuInvoices = new TMenuItem(this);
  mnuInvoices->SetName("mnuInvoices");
  mnuInvoices->SetCaption("&Invoices");
  mnuView->Insert(4, mnuInvoices);
  // An empty or closed list has no current vendor to read an identifier from, so the click then
  // does nothing. The Cheques item below has the same guard.
  mnuInvoices->OnClick = [this](TObject*) {
    if (tblVendor->Active() && !tblVendor->IsEmpty())
      ShowVendorInvoices(tblVendor->FieldByName("VendorID")->AsInteger());
  };
  mnuCheques = new TMenuItem(this);
  mnuCheques->SetName("mnuCheques");
  mnuCheques->SetCaption("&Cheques");
  mnuView->Insert(5, mnuCheques);
  mnuCheques->OnClick = [this](TObject*) {
    if (tblVendor->Active() && !tblVendor->IsEmpty())
      ShowVendorCheques(tblVendor->FieldByName("VendorID")->AsInteger());
  };
  popPhone = AddPopupItem("popPhone", "Phone");
  popPhone->OnClick = [this](TObject* s) { popPhoneClick(s); };
  popEMail = AddPopupItem("popEMail", "E-Mail");
  popEMail->OnClick = [this](TObject* s) { popEMailClick(s); };
  // Runs as the list moves or its data changes. `row` is tested first, so no field is read when
  // the table is closed or empty, and both items are then disabled.
  dsVendor->OnDataChange = [this](TObject*, TField*) {
    const bool row = tblVendor->Active() && !tblVendor->IsEmpty();
    popPhone->SetEnabled(row && !tblVendor->FieldByName("Phone")->AsString().empty());
    popEMail->SetEnabled(row && !tblVendor->FieldByName("EMail")->AsString().empty());
  };
  tblVContact->OnDeleteError = EditError;
  // Any character but Enter opens the search with it; Enter still edits.
  const TKeyPressEvent grid_key = DBGrid1->OnKeyPress;
  // DBGrid1KeyPress sets the key to 0 when it has used it for a search. Only keys it leaves alone
  // reach the grid's earlier handler, which was saved above because this assignment replaces it.
  DBGrid1->OnKeyPress = [this, grid_key](TObject* s, char& k) {
    DBGrid1KeyPress(s, k);
    if (k != 0 && grid_key) grid_key(s, k);
  };
  // The earlier show routine runs first and the title is set after it, so the "(Filtered)" form is
  // what remains. ApplyFilter calls OnShow again for this reason. The two registration checks are
  // repeated at each show, so a list registered later enables its item.
  const TNotifyEvent show = OnShow;
  OnShow = [this, show](TObject* s) {
    show(s);
    SetCaption(mnuFilter->Checked() ? "Vendors (Filtered)" : "Vendors");
    mnuInvoices->SetEnabled(WindowClassRegistered(kAPInvoicesWindow));
    mnuCheques->SetEnabled(WindowClassRegistered(kAPChequesWindow));
  };
}

// An existing filter dialog is used again, and a new one is made only when none is found. It is
// pointed at this list each time before it is shown.
void TfrmVendors::mnuFilterClick(TObject*) {
  auto* filter = dynamic_cast<TfrmVendorsFilter*>(Application->FindForm(kVendorsFilterWindow));
  if (filter == nullptr) filter = CreateForm<TfrmVendorsFilter>(Application);
  filter->SetList(this);
  // The designed position makes the dialog keep the coordinates set below, which centre it on the
  // list: a list at left 100 and 600 wide puts a dialog 400 wide at left 200.
  filter->SetPosition(TPosition::poDesigned);
  filter->SetLeft(Left() + (Width() - filter->Width()) / 2);
  filter->SetTop(Top() + (Height() - filter->Height()) / 2);
  filter->ShowModal();
}

void TfrmVendors::popPhoneClick(TObject*) {
  DialPhone(tblVendor->FieldByName("VendorName")->AsString(),
            tblVendor->FieldByName("Phone")->AsString());
}

void TfrmVendors::popEMailClick(TObject*) {
  OpenLink(MailToLink(tblVendor->FieldByName("EMail")->AsString()));
}

// The two sort items act as a pair: the one that was clicked is ticked and the other unticked.
// After the change of index the list goes to its first row in the new order, not to the vendor it
// was on.
void TfrmVendors::SortBy(TMenuItem* item, const char* index) {
  mnuSortVendorNo->SetChecked(item == mnuSortVendorNo);
  mnuSortName->SetChecked(item == mnuSortName);
  tblVendor->SetIndexName(index);
  tblVendor->First();
}

// The settings are made again at each call, so the pop-up does not depend on how it was left by
// its last use. It is centred on the list in the same way as the filter dialog.
TfrmVendorSearch* TfrmVendors::PrepareFind(char opening_key) {
  TfrmVendorSearch* search = VendorSearch();
  search->SetBorderStyle(TFormBorderStyle::bsDialog);
  search->SetCaption("Find Vendor");
  search->SetPosition(TPosition::poDesigned);
  search->SetLeft(Left() + (Width() - search->Width()) / 2);
  search->SetTop(Top() + (Height() - search->Height()) / 2);
  // Filtered() decides, not the text: ApplyFilter switches a filter off without clearing its text,
  // so the text alone could carry an old filter into the search.
  search->SetListFilter(tblVendor->Filtered() ? tblVendor->Filter() : std::string());
  search->tblVendor->SetIndexName("VendorName1");
  search->AllowSuspended = true;
  search->OpeningKey = opening_key;
  search->LocateVendor(0);
  return search;
}

// The list and the pop-up have separate tables, so the choice is carried over by VendorID. The
// name in the message comes from the pop-up's table, since the list has no such row to read.
void TfrmVendors::StoreFound(TfrmVendorSearch* search) {
  if (!tblVendor->Locate("VendorID", search->SelectedVendorID(), {}))
    throw Exception("'" + search->tblVendor->FieldByName("VendorName")->AsString() +
                    "' not found in list");
}

void TfrmVendors::mnuFindClick(TObject*) {
  TfrmVendorSearch* search = PrepareFind(0);
  if (search->ShowModal() == mrOk) StoreFound(search);
}

void TfrmVendors::DBGrid1KeyPress(TObject*, char& Key) {
  // Control keys up to Esc (27), Enter and Backspace among them, are left for the grid. The cast
  // matters for accented letters: character 233 held in a signed char is -23 and would be taken
  // for a control key.
  if (static_cast<unsigned char>(Key) <= 27 || Key == '\r') return;
  const char opening = Key;
  // The key is cleared before the modal search opens, which tells the wrapper set in the
  // constructor not to pass it on to the grid; the search gets its own copy in `opening`.
  Key = 0;
  TfrmVendorSearch* search = PrepareFind(opening);
  if (search->ShowModal() == mrOk) StoreFound(search);
}

void TfrmVendors::ApplyFilter(const std::string& filter_text) {
  if (filter_text.empty()) {
    tblVendor->SetFiltered(false);
    mnuFilter->SetChecked(false);
  } else {
    // The text is in place before filtering is switched on, so the list is not filtered by the
    // previous text in between.
    tblVendor->SetFilterText(filter_text);
    tblVendor->SetFiltered(true);
    mnuFilter->SetChecked(true);
  }
  // The show routine derives the title from the Filter item's tick, so the tick has to be settled
  // before this call.
  if (OnShow) OnShow(this);
}

TSetupEditorForm* TfrmVendors::CreateEditor() {
  // Several editors may be open at once; a saved contact finds those of
  // its vendor by these names.
  const std::string name = UniqueWindowName("frmVendor");
  auto* editor = CreateForm<TfrmVendor>(Application);
  editor->SetName(name);
  return editor;
}

std::string TfrmVendors::RecordName() {
  return tblVendor->FieldByName("VendorNo")->AsString() + ": " +
         tblVendor->FieldByName("VendorName")->AsString();
}

// The invoice table decides: the shared rule gets it together with the current vendor's
// identifier, and the text it returns is passed on as the refusal.
std::string TfrmVendors::DeleteRefusal() {
  return VendorDeleteRefusal(*tblAPInv, tblVendor->FieldByName("VendorID")->Value());
}

void TfrmVendors::PreviewReport() {
  PreviewSetupReport<TrptVendors>();
}

// Hooks the removal of the balance and contacts into the table's own BeforeDelete event for the
// length of one delete. The earlier handler is put back on success and on failure alike; left in
// place, the hook would be wrapped again by the next delete.
void TfrmVendors::DeleteCurrent() {
  const TDataSetNotifyEvent ask = tblVendor->BeforeDelete;
  // The question and the refusal come first; the dependants go only once
  // the delete is certain, inside the transaction.
  tblVendor->BeforeDelete = [this, ask](TDataSet* d) {
    // The handler returns nothing, so an exception is its only way to stop the delete; it then
    // skips the next line too. The dependants are found by VendorID, which is read while the
    // vendor's row still exists.
    ask(d);
    DeleteVendorDependants(*tblVBalance, *tblVContact, d->FieldByName("VendorID")->Value());
  };
  try {
    RunVendorDelete(*tblVendor->Database(), [this] { tblVendor->Delete(); });
  } catch (...) {
    tblVendor->BeforeDelete = ask;
    throw;
  }
  tblVendor->BeforeDelete = ask;
  // Reached only when the transaction has ended without an exception. The balance table is also
  // refreshed, because it feeds the list's Balance column.
  tblVBalance->FlushBuffers();
  tblVContact->FlushBuffers();
  tblVBalance->Refresh();
}

namespace {

// Both the vendor editor and the contact editor are built from this one description. Its
// "frmVendor" must match the name CreateEditor hands to UniqueWindowName, or a saved contact would
// not find the open editors of its vendor.
const TPartyContacts kVendorContacts{
    "frmVendor",
    "VendorID",
    "VendorName",
    "VContact.DAT",
    "VendorIDFullName",
    "VContact",
    "New vendor must be saved before entering contacts...\rSave now?"};

}  // namespace

TfrmVendor::TfrmVendor(TComponent* owner)
    : TPartyEditorForm(
          owner, {"Vendor", 110, "Vendor", "VendorID", "New Vendor", "Vendor no. must be unique"},
          kVendorContacts) {
  tblVendor = Table();
  tblVendor->SetName("tblVendor");
  dsVendor = Source();
  dsVendor->SetName("dsVendor");
  AddSchemaFields(tblVendor, "Vendor");
  qryAPInv = new TMOVARIQuery(this);
  qryAPInv->SetName("qryAPInv");
  qryAPInv->SetSessionName(kCompanySessionName);
  qryAPInv->SetDatabaseName(kCompanyDatabaseName);
  // The count is for one vendor: tblVendorCurrencyIDValidate gives CountsAny the parameter name
  // "VendorID" and its value, so the name there and in this text must agree.
  qryAPInv->SQL().SetText("SELECT COUNT(*) FROM APInv\nWHERE VendorID=:VendorID");
  SetClientSize(470, 360);
  TabSheet1->SetCaption("Address");
  editVendorNo = AddEdit(TabSheet1, "editVendorNo", "Vendor no.:", "VendorNo", 10, 90, 90);
  editVendorName = AddEdit(TabSheet1, "editVendorName", "Name:", "VendorName", 36, 90, 280);
  AddEdit(TabSheet1, "editAddressLine1", "Address:", "AddressLine1", 62, 90, 240);
  AddEdit(TabSheet1, "editAddressLine2", "", "AddressLine2", 88, 90, 240);
  AddEdit(TabSheet1, "editCity", "City:", "City", 114, 90, 240);
  AddEdit(TabSheet1, "editStateProv", "State/Prov:", "StateProv", 140, 90, 140);
  AddEdit(TabSheet1, "editZipCode", "Zip/Postal:", "ZipCode", 166, 90, 90)
      ->SetCharCase(TEditCharCase::ecUpperCase);
  AddEdit(TabSheet1, "editCountry", "Country:", "Country", 192, 90, 140);
  AddEdit(TabSheet1, "editContact", "Contact:", "Contact", 218, 90, 240);
  editPhone = AddEdit(TabSheet1, "editPhone", "Phone:", "Phone", 244, 90, 140);
  AddEdit(TabSheet1, "editFax", "Fax:", "Fax", 270, 90, 140);
  editEMail = AddEdit(TabSheet1, "editEMail", "E-Mail:", "EMail", 296, 90, 240);
  auto* web_label = new TLabel(this);
  web_label->SetParent(TabSheet1);
  web_label->SetCaption("Web Page:");
  web_label->SetBounds(8, 326, 90, 16);
  // This is a plain edit box without a data field, unlike the boxes above. MemberDataChange fills
  // it from the record, and editWebPageExit converts the typed text and stores it.
  editWebPage = new TEdit(this);
  editWebPage->SetName("editWebPage");
  editWebPage->SetParent(TabSheet1);
  editWebPage->SetBounds(102, 322, 240, 22);
  editWebPage->SetMaxLength(40);
  web_label->SetFocusControl(editWebPage);

  tabTerms = new TTabSheet(this);
  tabTerms->SetName("tabTerms");
  tabTerms->SetCaption("Terms, etc.");
  tabTerms->SetPageControl(PageControl1);
  AddEdit(tabTerms, "editTaxNo", "Tax no.:", "TaxNo", 10, 110, 110);
  AddEdit(tabTerms, "editDefaultInvDescription", "Description:", "DefaultInvDescription", 36, 110,
          240);
  AddEdit(tabTerms, "editDiscPC", "Discount %:", "DiscPC", 62, 110, 50);
  AddEdit(tabTerms, "editDiscDays", "Discount days:", "DiscDays", 88, 110, 50);
  AddEdit(tabTerms, "editNetDays", "Net days:", "NetDays", 114, 110, 50);
  AddEdit(tabTerms, "editDelayDays", "Due days:", "DelayDays", 140, 110, 50);
  // Makes one labelled lookup box: `field` is the vendor's column that receives the choice, while
  // `key` and `shown` are columns of the list. The label ends at 118 (8 + 110), 4 pixels before
  // the box at 122.
  auto combo = [this](const char* name, const char* label, int top, const char* field,
                      TDataSource* list, const char* key, const char* shown) {
    auto* caption = new TLabel(this);
    caption->SetParent(tabTerms);
    caption->SetCaption(label);
    caption->SetBounds(8, top + 4, 110, 16);
    auto* box = new TDBLookupComboBox(this);
    box->SetName(name);
    box->SetParent(tabTerms);
    box->SetBounds(122, top, 200, 22);
    box->SetDataSource(dsVendor);
    box->SetDataField(field);
    box->SetListSource(list);
    box->SetKeyField(key);
    box->SetListField(shown);
    caption->SetFocusControl(box);
    // `box` is captured by value, because the handler outlives this local variable.
    box->OnKeyDown = [this, box](TObject*, TKey& k, TShiftState) { cboKeyDown(box, k); };
    return box;
  };
  cboCurrency = combo("cboCurrency", "Currency:", 166, "CurrencyID", dmLookUps->dsCurrency,
                      "CurrencyID", "CurrencyName");
  cboVendorType = combo("cboVendorType", "Vendor Type:", 192, "VendorTypeID", dmLookUps->dsVendType,
                        "VendorTypeID", "TypeName");
  chkSuspended = new TDBCheckBox(this);
  chkSuspended->SetName("chkSuspended");
  chkSuspended->SetParent(tabTerms);
  chkSuspended->SetCaption("Suspended");
  chkSuspended->SetBounds(8, 222, 120, 20);
  chkSuspended->SetDataSource(dsVendor);
  chkSuspended->SetDataField("Suspended");

  btnCurrency = SideButton(this, tabTerms, "btnCurrency", cboCurrency);
  // Tested once, when the editor is made, so a window class registered afterwards enables the
  // button only in editors made later.
  btnCurrency->SetEnabled(WindowClassRegistered("frmCurrencies"));
  btnCurrency->OnClick = [this](TObject*) {
    // The vendor's present currency goes along, so the list can open on it; with none chosen the
    // value is null.
    BrowseWindow("frmCurrencies", "Currencies", {}, tblVendor->FieldByName("CurrencyID")->Value());
  };
  btnVendorType = SideButton(this, tabTerms, "btnVendorType", cboVendorType);
  btnVendorType->SetEnabled(WindowClassRegistered("frmVendorTypes"));
  btnVendorType->OnClick = [this](TObject*) {
    BrowseWindow("frmVendorTypes", "VendorTypes", "Vendor Types",
                 tblVendor->FieldByName("VendorTypeID")->Value());
  };
  tabContacts = new TTabSheet(this);
  tabContacts->SetName("tabContacts");
  tabContacts->SetCaption("Contacts");
  tabContacts->SetPageControl(PageControl1);
  AddContacts(tabContacts, "tblVContact", "dsVContact", 454, 286);
  // Taken after AddContacts, which is given the names of this table and source.
  tblVContact = ContactsTable();
  dsVContact = ContactsSource();
  // Contacts are opened when their page is first shown, so an editor that stays on the other pages
  // does not open them here. The refresh on each visit brings in contacts saved in the meantime.
  PageControl1->OnChange = [this](TObject*) {
    if (PageControl1->ActivePage() != tabContacts) return;
    if (!tblVContact->Active()) tblVContact->Open();
    tblVContact->Refresh();
  };

  tabNotes = new TTabSheet(this);
  tabNotes->SetName("tabNotes");
  tabNotes->SetCaption("Notes");
  tabNotes->SetPageControl(PageControl1);
  AddNotes(tabNotes, &popNotes);

  // The side buttons come after their boxes, since SideButton reads the bounds of the box it is
  // placed beside.
  btnPhone = SideButton(this, TabSheet1, "btnPhone", editPhone);
  btnEMail = SideButton(this, TabSheet1, "btnEMail", editEMail);
  btnWebPage = SideButton(this, TabSheet1, "btnWebPage", editWebPage);
  btnPhone->OnClick = [this](TObject* s) { btnPhoneClick(s); };
  btnEMail->OnClick = [this](TObject* s) { btnEMailClick(s); };
  btnWebPage->OnClick = [this](TObject* s) { btnWebPageClick(s); };

  tblVendor->OnNewRecord = [this](TDataSet* d) { tblVendorNewRecord(d); };
  // The handler hangs on the field object itself, so AddSchemaFields has to have made the vendor
  // fields before this line.
  tblVendor->FieldByName("CurrencyID")->OnValidate = [this](TField* f) {
    tblVendorCurrencyIDValidate(f);
  };
  editWebPage->OnExit = [this](TObject* s) { editWebPageExit(s); };
}

// The handlers run code on this form. They are taken off first, so an event raised while the base
// classes shut the table down does not reach members that are already gone.
TfrmVendor::~TfrmVendor() {
  Source()->OnDataChange = nullptr;
  tblVendor->OnNewRecord = nullptr;
}

void TfrmVendor::MemberCreate() {
  OpenLookup(dmLookUps->tblCurrency);
  OpenLookup(dmLookUps->tblVendType);
  // The longest name shows whole at the desktop's font.
  UseDesktopFont();
  // The row grows by the shortfall alone: a box 280 wide that needs 320 adds 40. The font has to
  // be set before this, as the needed width depends on it.
  WidenBoxRows({editVendorName}, FieldBoxWidth(editVendorName) - editVendorName->Width());
}

void TfrmVendor::MemberRefresh() {
  dmLookUps->tblCurrency->Refresh();
  dmLookUps->tblVendType->Refresh();
}

// Fills a new vendor from the counter as soon as the record is started, so a number is taken even
// if the vendor is later abandoned.
void TfrmVendor::tblVendorNewRecord(TDataSet* DataSet) {
  TMOVARITable* counter = NewPayablesTable(nullptr, "", "VendCtl.DAT");
  const TVendorNumber taken = TakeVendorNumber(*counter);
  delete counter;
  // An empty number means the counter gave nothing. Number and identifier then both stay empty:
  // the user types the number, and NumberNewRecord tries for the identifier again.
  if (!taken.vendor_no.empty()) {
    DataSet->FieldByName("VendorNo")->SetAsString(taken.vendor_no);
    DataSet->FieldByName("VendorID")->SetAsInteger(taken.vendor_id);
  }
  const int currency = CompanyDefaultCurrency(this);
  // Without a default the field stays empty, and RequiredChecks asks for a currency before the
  // vendor can be saved.
  if (currency > 0) DataSet->FieldByName("CurrencyID")->SetAsInteger(currency);
  DataSet->FieldByName("Suspended")->SetAsBoolean(false);
}

void TfrmVendor::NumberNewRecord() {
  // An identifier that is already there is kept, so this does nothing for saved vendors or for new
  // ones the counter has served.
  if (!tblVendor->FieldByName("VendorID")->IsNull()) return;
  // The counter was held elsewhere when the vendor was made; the typed
  // number stays, only the identifier is taken now.
  TMOVARITable* counter = NewPayablesTable(nullptr, "", "VendCtl.DAT");
  const TVendorNumber taken = TakeVendorNumber(*counter);
  delete counter;
  // An identifier of 0 means the counter failed again. The exception carries the counter's own
  // message and leaves the field null, so a later attempt starts afresh.
  if (taken.vendor_id == 0) throw Exception(taken.error);
  tblVendor->FieldByName("VendorID")->SetAsInteger(taken.vendor_id);
}

void TfrmVendor::tblVendorCurrencyIDValidate(TField*) {
  // A vendor still being inserted is let through without a query; this also covers the default
  // currency set by tblVendorNewRecord.
  if (tblVendor->State() == dsInsert) return;
  // Raising the exception during validation keeps the new value out of the field, so the old
  // currency remains.
  if (CountsAny(*qryAPInv, "VendorID", tblVendor->FieldByName("VendorID")->Value()))
    throw Exception("Currency cannot be changed... \rInvoice(s) already exist");
}

void TfrmVendor::editWebPageExit(TObject*) {
  const Variant value = VendorWebPageValue(editWebPage->Text());
  TField* field = tblVendor->FieldByName("WebPage");
  // Leaving the box with an unchanged address stops here, so merely tabbing through it does not
  // put the record into edit state.
  if (field->Value() == value) return;
  if (tblVendor->State() != dsInsert && tblVendor->State() != dsEdit) tblVendor->Edit();
  // The comparison and the store both use the converted value. The field change comes back through
  // MemberDataChange, which then shows the stored form in the box.
  field->SetValue(value);
}

// Delete empties a lookup box by setting its field to null. That is a valid end state for the
// vendor type, but RequiredChecks refuses an empty currency on saving.
void TfrmVendor::cboKeyDown(TDBLookupComboBox* combo, TKey& Key) {
  if (Key != VK_DELETE) return;
  if (tblVendor->State() != dsInsert) tblVendor->Edit();
  tblVendor->FieldByName(combo->DataField())->Clear();
}

std::string TfrmVendor::RecordCaption() {
  return tblVendor->FieldByName("VendorName")->AsString();
}

// Checks in the order number, name, currency, and hands each refusal the control it concerns. A
// currency of 0 counts as missing, just like null.
void TfrmVendor::RequiredChecks() {
  if (tblVendor->FieldByName("VendorNo")->AsString().empty())
    RefuseEmpty(editVendorNo, "Vendor no.");
  if (RecordCaption().empty()) RefuseEmpty(editVendorName, "Vendor Name");
  const TField* currency = tblVendor->FieldByName("CurrencyID");
  if (currency->IsNull() || currency->AsInteger() == 0) {
    // MemberCreate opens the currency table again if it has been closed, so the box has a list to
    // choose from when the user is sent to it.
    MemberCreate();
    RefuseEmpty(cboCurrency, "Currency");
  }
}

void TfrmVendor::MemberBeforePost() {
  // The currency row may have been deleted while the editor was open, so it is looked up once more
  // before the record is written.
  if (!dmLookUps->tblCurrency->Locate("CurrencyID", tblVendor->FieldByName("CurrencyID")->Value(),
                                      {}))
    Refuse(cboCurrency, "Currency no longer exists");
  const TField* type = tblVendor->FieldByName("VendorTypeID");
  // The vendor type is optional: null and 0 both pass without a lookup, and only a real identifier
  // has to exist.
  if (!type->IsNull() && type->AsInteger() != 0 &&
      !dmLookUps->tblVendType->Locate("VendorTypeID", type->Value(), {}))
    Refuse(cboVendorType, "Vendor Type no longer exists");
}

void TfrmVendor::MemberDataChange(TField* Field) {
  // A null field means the record as a whole has changed. For a change to another field the box is
  // left alone; reloading it then would overwrite an address that is typed but not yet stored.
  if (Field == nullptr || Field->FieldName() == "WebPage")
    editWebPage->SetText(tblVendor->FieldByName("WebPage")->AsString());
  btnPhone->SetEnabled(!tblVendor->FieldByName("Phone")->AsString().empty());
  btnEMail->SetEnabled(!tblVendor->FieldByName("EMail")->AsString().empty());
  btnWebPage->SetEnabled(!tblVendor->FieldByName("WebPage")->AsString().empty());
}

void TfrmVendor::btnPhoneClick(TObject*) {
  DialPhone(tblVendor->FieldByName("VendorName")->AsString(),
            tblVendor->FieldByName("Phone")->AsString());
}

void TfrmVendor::btnEMailClick(TObject*) {
  OpenLink(MailToLink(tblVendor->FieldByName("EMail")->AsString()));
}

void TfrmVendor::btnWebPageClick(TObject*) {
  // The link is built from the stored field, the same one that decides whether this button is
  // enabled, not from the text in the box.
  OpenLink(VendorWebLink(tblVendor->FieldByName("WebPage")->AsString()));
}

TPartyContactForm* TfrmVendor::NewContactEditor() {
  // The contact editor is created under Application rather than under this vendor editor, so
  // closing the vendor does not destroy it through ownership.
  return CreateForm<TfrmVContact>(Application);
}

// ---- TfrmVContact ---------------------------------------------------------------------------------

TfrmVContact::TfrmVContact(TComponent* owner)
    : TPartyContactForm(
          owner,
          {"Vendor Contact", 110, "VContact", "ContactID", "New Contact", "Contact must be unique"},
          {"HomePhone", "Fax", "Cellular", "Pager"}, kVendorContacts) {
  // The table and source are the base form's; these members are further names for the same
  // objects, not second copies.
  tblVContact = Table();
  tblVContact->SetName("tblVContact");
  dsVContact = Source();
  dsVContact->SetName("dsVContact");
}

}  // namespace kt7
