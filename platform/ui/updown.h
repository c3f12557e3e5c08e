// A pair of small arrow buttons that step a whole number between Min and
// Max (TUpDown), usually beside an edit box, its Associate, whose text it
// writes.
//
// A press on an arrow runs, in this order: OnMouseDown (the window may
// still change the box or the position), the step, OnClick. The step starts
// from the associated box's text when that is a whole number within Min..Max
// (the user may have typed it), else from Position; it moves by Increment,
// stops at Min and Max or, with Wrap, goes round to the other end. The box
// then shows the new position. OnClick follows every press, also one that
// found the position at its limit, so that a window can act on the press
// itself. Holding the button down repeats the step (not OnMouseDown).
//
// Setting the position by code writes the box too, but runs no event.
// The control takes no focus: the box keeps it while the arrows are used.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

enum class TUDBtnType { btNext, btPrev };  // the up (right) arrow, the down (left) one
enum class TUDOrientation { udVertical, udHorizontal };
using TUDClickEvent = std::function<void(TObject* Sender, TUDBtnType Button)>;

class TUpDown : public TWinControl {
 public:
  explicit TUpDown(TComponent* owner);
  ~TUpDown() override;
  std::string ClassName() const override { return "TUpDown"; }

  TEdit* Associate() const { return associate_; }
  // Places the arrows just right of `box`, as high as it, on its parent,
  // and shows the position in it. nullptr detaches.
  void SetAssociate(TEdit* box);

  int Min() const { return min_; }
  void SetMin(int value);
  int Max() const { return max_; }
  void SetMax(int value);
  int Position() const { return position_; }
  // Clamped to Min..Max; writes the associated box.
  void SetPosition(int value);
  int Increment() const { return increment_; }
  void SetIncrement(int value) { increment_ = value; }
  bool Wrap() const { return wrap_; }
  void SetWrap(bool value) { wrap_ = value; }
  TUDOrientation Orientation() const { return orientation_; }
  void SetOrientation(TUDOrientation value);

  // Steps as a press on that arrow does, with OnClick (not OnMouseDown).
  void ArrowClick(TUDBtnType button);

  // Hides TControl::OnClick: the arrows tell which one was pressed.
  TUDClickEvent OnClick;

 protected:
  bool ClicksFromMouse() const override { return false; }
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void ShowInAssociate();

  TEdit* associate_ = nullptr;
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  int increment_ = 1;
  bool wrap_ = false;
  TUDOrientation orientation_ = TUDOrientation::udVertical;
};

}  // namespace kt7
