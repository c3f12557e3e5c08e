// The customer and contact editors (see customer_editor.h). Numbering, the
// web address and names are the customer rules; the windows bind controls
// and ask the lookups module's tables whether a choice still exists.
#include "app/receivables/customer_editor.h"

#include "app/common/company_names.h"
#include "app/receivables/customer_rules.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/link_opener.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/salesmen.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Name under which NewCustomerEditor looks for the open customer list. It has to match the name
// that window carries; when nothing is found under it, the new editor gets no list table.
constexpr char kCustomerListWindow[] = "frmCustomers";

std::string Text(TDataSet* table, const char* field) {
  return table->FieldByName(field)->AsString();
}

TTabSheet* AddPage(TForm* form, TPageControl* pages, const char* name, const char* caption) {
  auto* page = new TTabSheet(form);
  page->SetName(name);
  page->SetCaption(caption);
  page->SetPageControl(pages);
  return page;
}

// Places the button 2 pixels right of `beside` and level with its top, so `beside` needs its final
// bounds before this call. A lookup box at left 112 with width 200 gets its button at 314.
TButton* AddSmallButton(TForm* form, TWinControl* parent, const char* name, TWinControl* beside) {
  auto* button = new TButton(form);
  button->SetName(name);
  button->SetParent(parent);
  button->SetCaption("...");
  button->SetBounds(beside->Left() + beside->Width() + 2, beside->Top(), 22, 22);
  return button;
}

// The label goes 4 pixels below `top`, so a caller can pass the top of the box beside it and have
// the caption sit level with the box's text: 48 puts the label at 52.
TLabel* AddLabel(TForm* form, TWinControl* parent, const char* caption, int left, int top,
                 int width) {
  auto* label = new TLabel(form);
  label->SetParent(parent);
  label->SetCaption(caption);
  label->SetBounds(left, top + 4, width, 16);
  return label;
}

// Whether `id` is a row of the lookup table (opened when closed).
bool StillExists(TDataSet* lookup, const char* key, const Variant& id) {
  // PageControl1's change handler opens a lookup table only when its page is visited. A customer
  // saved without a visit to Terms or Sales can therefore reach this check with the table still
  // closed.
  if (!lookup->Active()) lookup->Open();
  // A successful search also moves the current row of the lookup table, which is the shared one in
  // dmLookUps and not a private copy.
  return lookup->Locate(key, id, {});
}

// Both constructors below pass this one record to their base classes, so the customer editor and
// the contact editor agree on the contact table, its key and the save question. The order of the
// strings is the order of the fields of TPartyContacts.
const TPartyContacts kCustomerContacts{
    "frmCustomer",
    "CustomerID",
    "CustomerName",
    "CContact.DAT",
    "CustomerIDFullName",
    "CContact",
    "New customer must be saved before entering contacts...\rSave now?"};

}  // namespace

// The test is made on the address as stored, not on the link built from it. An unusable address
// raises an exception with its message, so OpenLink is not reached.
void OpenStoredLink(const std::string& address, const std::string& link) {
  if (!LinkAddressUsable(address)) throw Exception(UnusableAddressMessage(address));
  OpenLink(link);
}

TfrmCustomer* NewCustomerEditor() {
  // The free name is found before the form exists and set before DoCreate, so the form's creation
  // event already runs under its final name.
  const std::string name = UniqueWindowName("frmCustomer");
  auto* editor = new TfrmCustomer(Application);
  editor->SetName(name);
  editor->DoCreate();
  // An open customer list hands its table to the editor. With the list closed, or with a form of
  // another type under that name, the editor is returned without one, which is not an error.
  if (TForm* list = Application->FindForm(kCustomerListWindow))
    if (auto* browse = dynamic_cast<TSetupListForm*>(list)) editor->SetListTable(browse->Table());
  return editor;
}

// ---- TfrmCustomer -------------------------------------------------------------------------------

TfrmCustomer::TfrmCustomer(TComponent* owner)
    : TPartyEditorForm(owner,
                       {"Customer", 210, "Customer", "CustomerID", "New Customer",
                        "Customer no. must be unique"},
                       kCustomerContacts) {
  // The table and data source belong to the base class. These members are second names for them,
  // set first because the controls and handlers below use them.
  tblCustomer = Table();
  tblCustomer->SetName("tblCustomer");
  dsCustomer = Source();
  dsCustomer->SetName("dsCustomer");
  // The fields are added here, ahead of the FieldByName calls at the end of the constructor that
  // attach handlers to CurrencyID and WebPage.
  AddSchemaFields(tblCustomer, "Customer");
  SetClientSize(470, 520);
  TabSheet1->SetCaption("Address");

  // ---- Address
  int top = 8;
  // Adds one labelled box at `top` and moves `top` down 26 for the next. `top` is captured by
  // reference, so the order of the calls is the order on the page: from 8, the number is at 8, the
  // name at 34 and the first address line at 60.
  auto row = [&](TWinControl* parent, const char* name, const char* label, const char* field,
                 int width) {
    TDBEdit* edit = AddEdit(parent, name, label, field, top, 100, width);
    top += 26;
    return edit;
  };
  editCustomerNo = row(TabSheet1, "editCustomerNo", "Customer no.:", "CustomerNo", 90);
  editCustomerName = row(TabSheet1, "editCustomerName", "Name:", "CustomerName", 280);
  row(TabSheet1, "editAddressLine1", "Address:", "AddressLine1", 250);
  row(TabSheet1, "editAddressLine2", "", "AddressLine2", 250);
  row(TabSheet1, "editCity", "City:", "City", 250);
  row(TabSheet1, "editStateProv", "State/Prov.:", "StateProv", 150);
  row(TabSheet1, "editZipCode", "Zip/Postal:", "ZipCode", 90)
      ->SetCharCase(TEditCharCase::ecUpperCase);
  row(TabSheet1, "editCountry", "Country:", "Country", 150);
  editPhone = row(TabSheet1, "editPhone", "Phone:", "Phone", 150);
  btnPhone = AddSmallButton(this, TabSheet1, "btnPhone", editPhone);
  row(TabSheet1, "editFax", "Fax:", "Fax", 150);
  row(TabSheet1, "editContact", "Contact:", "Contact", 250);
  editEMail = row(TabSheet1, "editEMail", "E-Mail:", "EMail", 250);
  btnEmail = AddSmallButton(this, TabSheet1, "btnEmail", editEMail);
  editWebPage = row(TabSheet1, "editWebPage", "Web page:", "WebPage", 250);
  btnWebPage = AddSmallButton(this, TabSheet1, "btnWebPage", editWebPage);
  chkSuspended = new TDBCheckBox(this);
  chkSuspended->SetName("chkSuspended");
  chkSuspended->SetParent(TabSheet1);
  chkSuspended->SetCaption("Suspended");
  // Thirteen rows have been added by now, so `top` is 8 + 13 * 26 = 346 and the check box lands
  // directly under the web page.
  chkSuspended->SetBounds(112, top, 120, 20);
  chkSuspended->SetDataSource(dsCustomer);
  chkSuspended->SetDataField("Suspended");

  // ---- Ship-to
  TabSheet2 = AddPage(this, PageControl1, "TabSheet2", "Ship-to");
  grpShipTo = new TGroupBox(this);
  grpShipTo->SetName("grpShipTo");
  grpShipTo->SetParent(TabSheet2);
  grpShipTo->SetCaption("Ship-to (if different)");
  grpShipTo->SetBounds(6, 6, 440, 230);
  // Positions count from the parent, here the group box, so `top` starts again; 20 leaves room for
  // the group's caption.
  top = 20;
  row(grpShipTo, "editShipToName", "Name:", "ShipToName", 280);
  row(grpShipTo, "editShipToAddressLine1", "Address:", "ShipToAddressLine1", 250);
  row(grpShipTo, "editShipToAddressLine2", "", "ShipToAddressLine2", 250);
  row(grpShipTo, "editShipToCity", "City:", "ShipToCity", 250);
  row(grpShipTo, "editShipToStateProv", "State/Prov.:", "ShipToStateProv", 150);
  row(grpShipTo, "editShipToZipCode", "Zip/Postal:", "ShipToZipCode", 90)
      ->SetCharCase(TEditCharCase::ecUpperCase);
  row(grpShipTo, "editShipToCountry", "Country:", "ShipToCountry", 150);

  // Adds a label and a lookup box at the fixed height `at`, without moving `top`. The key handler
  // outlives the constructor and keeps the bare `field` pointer, so callers must pass a string
  // literal, not a temporary string.
  auto lookup = [this](TWinControl* parent, const char* name, const char* label, const char* field,
                       TDataSource* list, const char* key, const char* shown, int at) {
    AddLabel(this, parent, label, 8, at, 100);
    auto* combo = new TDBLookupComboBox(this);
    combo->SetName(name);
    combo->SetParent(parent);
    combo->SetBounds(112, at, 200, 22);
    combo->SetDataSource(dsCustomer);
    combo->SetDataField(field);
    combo->SetListSource(list);
    combo->SetKeyField(key);
    combo->SetListField(shown);
    // Delete clears the choice.
    combo->OnKeyDown = [this, field](TObject*, TKey& k, TShiftState) {
      if (k != VK_DELETE) return;
      // A field can be changed only while its record is being edited or inserted. A record merely
      // shown is put into edit first; one already in edit or insert is left in that state.
      if (tblCustomer->State() == dsBrowse) tblCustomer->Edit();
      tblCustomer->FieldByName(field)->Clear();
    };
    return combo;
  };

  // ---- Terms, etc.
  TabSheet3 = AddPage(this, PageControl1, "TabSheet3", "Terms, etc.");
  auto* grpTerms = new TGroupBox(this);
  grpTerms->SetParent(TabSheet3);
  grpTerms->SetCaption("Terms");
  grpTerms->SetBounds(6, 6, 440, 160);
  top = 20;
  row(grpTerms, "editDiscPC", "Discount %:", "DiscPC", 60);
  row(grpTerms, "editDiscDays", "Discount days:", "DiscDays", 60);
  row(grpTerms, "editNetDays", "Net days:", "NetDays", 60);
  row(grpTerms, "editCreditLimit", "Credit Limit:", "CreditLimit", 100);
  auto* chkCOD = new TDBCheckBox(this);
  chkCOD->SetParent(grpTerms);
  chkCOD->SetCaption("C.O.D.:");
  chkCOD->SetBounds(8, top, 120, 20);
  chkCOD->SetDataSource(dsCustomer);
  chkCOD->SetDataField("COD");
  auto* grpOther = new TGroupBox(this);
  grpOther->SetParent(TabSheet3);
  grpOther->SetCaption("Other");
  grpOther->SetBounds(6, 172, 440, 180);
  cboCurrency = lookup(grpOther, "cboCurrency", "Currency:", "CurrencyID", dmLookUps->dsCurrency,
                       "CurrencyID", "CurrencyName", 20);
  btnCurrency = AddSmallButton(this, grpOther, "btnCurrency", cboCurrency);
  AddLabel(this, grpOther, "Message:", 8, 48, 100);
  auto* memoMessage = new TDBMemo(this);
  memoMessage->SetParent(grpOther);
  memoMessage->SetBounds(112, 48, 300, 80);
  memoMessage->SetDataSource(dsCustomer);
  memoMessage->SetDataField("CustomerMessage");
  auto* chkPrint = new TDBCheckBox(this);
  chkPrint->SetParent(grpOther);
  chkPrint->SetCaption("Print Stmt:");
  chkPrint->SetBounds(8, 140, 120, 20);
  chkPrint->SetDataSource(dsCustomer);
  chkPrint->SetDataField("PrintStatement");

  // ---- Sales
  TabSheet4 = AddPage(this, PageControl1, "TabSheet4", "Sales");
  auto* grpTaxes = new TGroupBox(this);
  grpTaxes->SetParent(TabSheet4);
  grpTaxes->SetCaption("Taxes");
  grpTaxes->SetBounds(6, 6, 440, 150);
  cboTax1 =
      lookup(grpTaxes, "cboTax1", "Tax 1:", "Tax1ID", dmLookUps->dsTax, "TaxID", "TaxName", 20);
  btnTax1 = AddSmallButton(this, grpTaxes, "btnTax1", cboTax1);
  // The lookup boxes do not move `top`, so it is set by hand to one row below each: Tax 1 is at
  // 20, so its exemption number goes at 46; Tax 2 is at 72, so its own goes at 98.
  top = 46;
  row(grpTaxes, "editTax1ExemptionNo", "Exemption no.:", "Tax1ExemptionNo", 110);
  cboTax2 =
      lookup(grpTaxes, "cboTax2", "Tax 2:", "Tax2ID", dmLookUps->dsTax, "TaxID", "TaxName", 72);
  btnTax2 = AddSmallButton(this, grpTaxes, "btnTax2", cboTax2);
  top = 98;
  row(grpTaxes, "editTax2ExemptionNo", "Exemption no.:", "Tax2ExemptionNo", 110);
  // Built by hand because the caption is too wide for a normal row: the label runs from 8 to 148,
  // so the box starts at 152 instead of the usual column.
  AddLabel(this, grpTaxes, "Tax no./Business no.:", 8, 124, 140);
  auto* editTaxNo = new TDBEdit(this);
  editTaxNo->SetParent(grpTaxes);
  editTaxNo->SetBounds(152, 122, 110, 22);
  editTaxNo->SetDataSource(dsCustomer);
  editTaxNo->SetDataField("TaxNo");
  auto* grpSales = new TGroupBox(this);
  grpSales->SetParent(TabSheet4);
  grpSales->SetCaption("Other");
  grpSales->SetBounds(6, 162, 440, 110);
  cboSalesman = lookup(grpSales, "cboSalesman", "Salesman:", "SalesmanID", dmLookUps->dsSalesman,
                       "SalesmanID", "FullName", 20);
  btnSalesman = AddSmallButton(this, grpSales, "btnSalesman", cboSalesman);
  cboCustomerType = lookup(grpSales, "cboCustomerType", "Customer Type:", "CustomerTypeID",
                           dmLookUps->dsCusType, "CustomerTypeID", "TypeName", 48);
  btnCustomerType = AddSmallButton(this, grpSales, "btnCustomerType", cboCustomerType);
  auto* chkBackorders = new TDBCheckBox(this);
  chkBackorders->SetParent(grpSales);
  chkBackorders->SetCaption("Allow Backorders:");
  chkBackorders->SetBounds(8, 78, 160, 20);
  chkBackorders->SetDataSource(dsCustomer);
  chkBackorders->SetDataField("AllowBackorders");

  // ---- Contacts
  TabSheet5 = AddPage(this, PageControl1, "TabSheet5", "Contacts");
  // AddContacts has to run before ContactsTable and ContactsSource are read into the members,
  // since the change handler below uses tblCContact.
  AddContacts(TabSheet5, "tblCContact", "dsCContact", 430, 290);
  tblCContact = ContactsTable();
  dsCContact = ContactsSource();

  // ---- Notes
  TabSheet6 = AddPage(this, PageControl1, "TabSheet6", "Notes");
  AddNotes(TabSheet6, &PopupMenu1);

  qryARInv = new TMOVARIQuery(this);
  qryARInv->SetName("qryARInv");
  qryARInv->SetSessionName(kCompanySessionName);
  qryARInv->SetDatabaseName(kCompanyDatabaseName);
  // The customer is a parameter, so the same query serves each currency check;
  // tblCustomerCurrencyIDValidate fills it in and runs it.
  qryARInv->SQL().SetText("SELECT COUNT(*) FROM ARInv\nWHERE CustomerID=:CustomerID");

  tblCustomer->OnNewRecord = [this](TDataSet* d) { tblCustomerNewRecord(d); };
  tblCustomer->FieldByName("CurrencyID")->OnValidate = [this](TField* f) {
    tblCustomerCurrencyIDValidate(f);
  };
  // With this handler set, text entered for the web page is not stored by the field itself; the
  // handler has to store the value.
  tblCustomer->FieldByName("WebPage")->OnSetText = [this](TField* f, const std::string& t) {
    tblCustomerWebPageSetText(f, t);
  };
  btnPhone->OnClick = [this](TObject* s) { btnPhoneClick(s); };
  btnEmail->OnClick = [this](TObject* s) { btnEmailClick(s); };
  btnWebPage->OnClick = [this](TObject* s) { btnWebPageClick(s); };
  btnCurrency->OnClick = [this](TObject*) {
    BrowseList("frmCurrencies", "Currencies", "", "CurrencyID");
  };
  // Both tax buttons open the same list. They differ in the field whose value the list is opened
  // on, Tax1ID or Tax2ID.
  btnTax1->OnClick = [this](TObject*) { BrowseList("frmTaxes", "Taxes", "", "Tax1ID"); };
  btnTax2->OnClick = [this](TObject*) { BrowseList("frmTaxes", "Taxes", "", "Tax2ID"); };
  btnSalesman->OnClick = [this](TObject*) {
    BrowseList("frmSalesmen", "Salesmen", "", "SalesmanID");
  };
  btnCustomerType->OnClick = [this](TObject*) {
    BrowseList("frmCusTypes", "CustomerTypes", "Customer Types", "CustomerTypeID");
  };
  // Tables are opened on the first visit to the page that shows them, which keeps the opening of
  // the editor from waiting for them. A new lookup box on a page needs its table added here.
  PageControl1->OnChange = [this](TObject*) {
    TTabSheet* page = PageControl1->ActivePage();
    auto open = [](TDataSet* table) {
      if (!table->Active()) table->Open();
    };
    if (page == TabSheet3) open(dmLookUps->tblCurrency);
    if (page == TabSheet4)
      for (TDataSet* table : {dmLookUps->tblSalesman, dmLookUps->tblCusType, dmLookUps->tblTax})
        open(table);
    if (page == TabSheet5) {
      open(tblCContact);
      // Unless the session detects changes strictly, the contacts are read again on each visit, so
      // rows changed elsewhere show up. The table must be open before it can be refreshed.
      if (!tblCContact->Database()->Session()->StrictChangeDetection()) tblCContact->Refresh();
    }
  };
  // The longest name shows whole at the desktop's font.
  UseDesktopFont();
  // The second argument is the missing width: a name needing 340 in a box of 280 gives 60. It is
  // measured after the font change, because the needed width depends on the font.
  WidenBoxRows({editCustomerName}, FieldBoxWidth(editCustomerName) - editCustomerName->Width());
}

// Fills a new record with its numbers and defaults. When TakeCustomerNumbers yields nothing, both
// number fields stay empty: NumberNewRecord supplies the identifier later, while RequiredChecks
// demands a customer number.
void TfrmCustomer::tblCustomerNewRecord(TDataSet*) {
  if (auto taken = TakeCustomerNumbers()) {
    tblCustomer->FieldByName("CustomerNo")->SetAsString(taken->CustomerNo);
    tblCustomer->FieldByName("CustomerID")->SetAsInteger(taken->CustomerID);
  }
  // The company's default currency is optional here. With no main window, no company table or a
  // closed one, the field stays empty and RequiredChecks asks for a currency on saving.
  if (frmKT7 != nullptr && frmKT7->tblCompany != nullptr && frmKT7->tblCompany->Active()) {
    const TField* currency = frmKT7->tblCompany->FieldByName("DefaultCurrencyID");
    // Zero or a negative number counts as no default, just as null does.
    if (!currency->IsNull() && currency->AsInteger() > 0)
      tblCustomer->FieldByName("CurrencyID")->SetAsInteger(currency->AsInteger());
  }
  tblCustomer->FieldByName("COD")->SetAsBoolean(false);
  tblCustomer->FieldByName("Suspended")->SetAsBoolean(false);
  tblCustomer->FieldByName("PrintStatement")->SetAsBoolean(true);
  tblCustomer->FieldByName("AllowBackorders")->SetAsBoolean(true);
}

void TfrmCustomer::NumberNewRecord() {
  TField* id = tblCustomer->FieldByName("CustomerID");
  // An identifier taken when the record was made is kept, so saving does not use up a second one.
  if (!id->IsNull()) return;
  // The counter was held when the customer was made: one more try, and the
  // engine's error when it is still held, so no customer is written
  // without an identifier.
  id->SetAsInteger(TakeCustomerNumbersOnce().CustomerID);
}

void TfrmCustomer::tblCustomerCurrencyIDValidate(TField*) {
  // A customer still being inserted may change currency freely. This also lets
  // tblCustomerNewRecord set the default currency without running the query.
  if (tblCustomer->State() == dsInsert) return;
  // An open query would keep the result of its earlier parameter, so it is closed before the new
  // customer is set.
  qryARInv->Close();
  qryARInv->ParamByName("CustomerID")->SetValue(tblCustomer->FieldByName("CustomerID")->Value());
  qryARInv->Open();
  // COUNT(*) returns one row even when nothing matches, so the first field can be read without a
  // test for an empty result; no invoices gives 0.
  const int invoices = qryARInv->Fields()[0]->AsInteger();
  qryARInv->Close();
  // Raised while the field validates, the exception stops the new currency from being stored. The
  // query is already closed by then, so the next check starts clean.
  if (invoices > 0) throw Exception("Currency cannot be changed... \rInvoice(s) already exist");
}

// StoredWebPage turns the typed text into the form to keep. When it gives no value the field
// becomes null rather than an empty string.
void TfrmCustomer::tblCustomerWebPageSetText(TField* Sender, const std::string& Text) {
  const auto stored = StoredWebPage(Text);
  if (stored)
    Sender->SetAsString(*stored);
  else
    Sender->Clear();
}

// The name serves as the caption and also decides, in MemberDataChange, whether the window still
// reads "New Customer".
std::string TfrmCustomer::RecordCaption() {
  return Text(tblCustomer, "CustomerName");
}

// The required fields are tested before any lookup table is searched. The existence checks matter
// because a list row can be deleted while this editor is open and still refers to it.
void TfrmCustomer::RequiredChecks() {
  if (Text(tblCustomer, "CustomerNo").empty()) RefuseEmpty(editCustomerNo, "Customer no.");
  if (Text(tblCustomer, "CustomerName").empty()) RefuseEmpty(editCustomerName, "Customer Name");
  const Variant currency = tblCustomer->FieldByName("CurrencyID")->Value();
  if (currency.IsNull()) RefuseEmpty(cboCurrency, "Currency");
  const Variant salesman = tblCustomer->FieldByName("SalesmanID")->Value();
  // Salesman is optional: null passes, and the test for null comes first so that the lookup table
  // is neither opened nor searched for it. Customer type works the same way.
  if (!salesman.IsNull() && !StillExists(dmLookUps->tblSalesman, "SalesmanID", salesman))
    Refuse(cboSalesman, "Salesman no longer exists");
  const Variant type = tblCustomer->FieldByName("CustomerTypeID")->Value();
  if (!type.IsNull() && !StillExists(dmLookUps->tblCusType, "CustomerTypeID", type))
    Refuse(cboCustomerType, "Customer Type no longer exists");
  if (!StillExists(dmLookUps->tblCurrency, "CurrencyID", currency))
    Refuse(cboCurrency, "Currency no longer exists");
}

void TfrmCustomer::MemberDataChange(TField*) {
  // A new customer has its identifier from the start, so the name decides.
  if (RecordCaption().empty()) SetCaption("New Customer");
  // The click handlers do not test for empty text; disabling each button while its field is empty
  // keeps them from being clicked with nothing to dial or open.
  btnPhone->SetEnabled(!Text(tblCustomer, "Phone").empty());
  btnEmail->SetEnabled(!Text(tblCustomer, "EMail").empty());
  btnWebPage->SetEnabled(!Text(tblCustomer, "WebPage").empty());
}

void TfrmCustomer::btnPhoneClick(TObject*) {
  DialPhone(Text(tblCustomer, "CustomerName"), Text(tblCustomer, "Phone"));
}

// The stored address is passed beside the link made from it because OpenStoredLink judges the
// former and opens the latter.
void TfrmCustomer::btnEmailClick(TObject*) {
  const std::string address = Text(tblCustomer, "EMail");
  OpenStoredLink(address, MailToLink(address));
}

void TfrmCustomer::btnWebPageClick(TObject*) {
  const std::string address = Text(tblCustomer, "WebPage");
  OpenStoredLink(address, WebPageLink(address));
}

// Passes the field's current value as the row to open on; the value is null when the customer has
// no choice yet.
void TfrmCustomer::BrowseList(const char* window, const char* right, const char* title,
                              const char* field) {
  BrowseWindow(window, right, title, tblCustomer->FieldByName(field)->Value());
}

TPartyContactForm* TfrmCustomer::NewContactEditor() {
  // Owned by Application and not by this editor, so freeing the customer editor does not by itself
  // free an open contact editor.
  return CreateForm<TfrmCContact>(Application);
}

void TfrmCustomer::MailContact(const std::string& address) {
  OpenStoredLink(address, MailToLink(address));
}

// ---- TfrmCContact -------------------------------------------------------------------------------

TfrmCContact::TfrmCContact(TComponent* owner)
    : TPartyContactForm(
          owner, {"Contact", 210, "CContact", "ContactID", "New Contact", "Contact must be unique"},
          {"Cellular", "Fax", "Pager", "HomePhone"}, kCustomerContacts) {
  // As in TfrmCustomer, these name the base's own table and source. This tblCContact is the table
  // the contact is edited in, separate from the member of the same name that feeds the customer
  // editor's Contacts page.
  tblCContact = Table();
  tblCContact->SetName("tblCContact");
  dsCContact = Source();
  dsCContact->SetName("dsCContact");
}

}  // namespace kt7
